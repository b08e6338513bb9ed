/*
 * Plays the AI service over HTTP from state held in memory: a style catalogue, credit balances,
 * checkout and image jobs. The constructor binds the routes and starts the server; from then on
 * test code changes the state through the setters while handlers read it, all under state_mu_. A
 * job goes through job_target, which sorts the raw path, then authorize, then start_job, job_state
 * or result. A submission stores a job owned by the caller, polls count it down to completed, and
 * only then is its result name served. Users come from the auth service given at construction, so
 * tokens must be ones it knows.
 */
#include "fakes/fake_ai_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <utility>
#include <iterator>

#include "fakes/multipart.h"

namespace glimmora::fakes {

namespace {

using nlohmann::json;

void send_error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.set_content(json{{"error", {{"code", code}, {"message", message}}}}.dump(), "application/json");
}

// Decodes %XX only and leaves a plus sign as it is. A cut or non-hex escape such as "%4" or "%zz"
// gives nullopt, and checking the digits first also keeps std::stoi from throwing. "a%2Fb" becomes
// "a/b".
std::optional<std::string> percent_decoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// Splits on every slash and keeps empty pieces, so "/v1/jobs/a" gives "", "v1", "jobs", "a" and a
// trailing slash adds a last empty piece. job_target relies on both: the first piece must be empty
// and an empty id is turned down.
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // With no further slash the count is npos - start, which substr cuts to the end of the
        // string.
        out.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) return out;
        start = slash + 1;
    }
}

// A whole job form: the three text parts, at least one image under the route's part name, and
// the prompt profile on a submission only.
bool form_fits(const std::vector<FormPartSeen>& parts, bool multi, bool regeneration) {
    // An image part counts only with a file name and a text part only without one; a part of any
    // other name or shape fails the whole form.
    const std::string file_part = multi ? "files" : "file";
    int files = 0;
    bool ratio = false, language = false, request_id = false, profile = false;
    for (const auto& p : parts) {
        if (p.name == file_part && p.file_name)
            ++files;
        else if (p.name == "output_ratio" && !p.file_name)
            ratio = true;
        else if (p.name == "output_language" && !p.file_name)
            language = true;
        else if (p.name == "request_id" && !p.file_name)
            request_id = true;
        else if (p.name == "prompt_profile" && !p.file_name)
            profile = true;
        else
            return false;
    }
    // A single job takes exactly one image, a multi job one or more. The last test demands the
    // profile when regeneration is false and forbids it when it is true. A repeated text part just
    // sets its flag again.
    return ratio && language && request_id && files >= 1 && (multi || files == 1) && profile != regeneration;
}

}  // namespace

// The length is passed explicitly because the data holds zero bytes, at the first of which a plain
// C string would end. It must be kept equal to the number of bytes in the literal.
const std::string FakeAiService::kSamplePng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x50\x98\x70"
    "\x01\x00\x02\x54\x01\x81\x6a\x3c\xec\x49\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);

// Adjacent raw literals join into one JSON body with no line breaks between them, so each piece
// has to carry its own commas and brackets.
const char* const FakeAiService::kDefaultStyleCatalog =
    R"({"version":1,"styles":[)"
    R"({"id":"minimal","revision":1,"name":{"en":"Minimal","es":"Minimalista","zh-CN":"极简"},)"
    R"("single_profile":"single_minimal_v1","multi_profile":"multi_minimal_v1","default_ratio":"auto"},)"
    R"({"id":"ink","revision":1,"name":{"en":"Ink wash","es":"Tinta","zh-CN":"水墨"},)"
    R"("single_profile":"single_ink_v1","multi_profile":"multi_ink_v1","default_ratio":"3:4"}],)"
    R"("client_version":"1"})";

// Handlers capture this and run once the server is up, so every route is registered before
// start().
FakeAiService::FakeAiService(const FakeAuthService& auth, bool test_routes) : auth_(auth) {
    on("GET", "/v1/content/styles", [this](const httplib::Request&, httplib::Response& res) { styles(res); });
    on("GET", "/v1/account/credits", [this](const httplib::Request& req, httplib::Response& res) { credits(req, res); });
    on("POST", "/v1/billing/checkout", [this](const httplib::Request& req, httplib::Response& res) { checkout(req, res); });
    // The server matches routes on the decoded path; the job routes sort themselves out on the
    // path as sent.
    for (const char* pattern : {"/v1/jobs", "/v1/multi-jobs", "/v1/jobs/.*", "/v1/multi-jobs/.*"})
        on("POST", pattern, [this](const httplib::Request& req, httplib::Response& res) { job_request(req, res); });
    for (const char* pattern : {"/v1/jobs/.*", "/v1/results/.*"})
        on("GET", pattern, [this](const httplib::Request& req, httplib::Response& res) { job_request(req, res); });
    if (test_routes) {
        on_unrecorded("GET", "/__test/balances", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(state_mu_);
            res.set_content(std::to_string(balances_served_), "text/plain");
        });
        on_unrecorded("GET", "/__test/job-requests",
                      [this](const httplib::Request&, httplib::Response& res) { job_requests_json(res); });
        on_unrecorded("POST", "/__test/complete-jobs", [this](const httplib::Request&, httplib::Response& res) {
            complete_jobs();
            res.set_content("{}", "application/json");
        });
    }
    start();
}

// Stopping here, not in the base destructor, ends serving while the members the handlers use still
// exist.
FakeAiService::~FakeAiService() { stop(); }

void FakeAiService::set_credits(const std::string& user_id, Credits credits) {
    std::lock_guard lock(state_mu_);
    credits_[user_id] = std::move(credits);
}

void FakeAiService::set_checkout_url(std::string url) {
    std::lock_guard lock(state_mu_);
    checkout_url_ = std::move(url);
}

void FakeAiService::set_style_catalog(std::string body) {
    std::lock_guard lock(state_mu_);
    style_catalog_ = std::move(body);
}

void FakeAiService::set_job_start(JobStart start) {
    std::lock_guard lock(state_mu_);
    job_start_ = std::move(start);
}

void FakeAiService::set_next_job_id(std::string id) {
    std::lock_guard lock(state_mu_);
    next_job_id_ = std::move(id);
}

// Jobs copy this number when they are made, so a change affects later jobs and retries, not those
// already waiting. A negative number counts as 0.
void FakeAiService::set_polls_before_completion(int polls) {
    std::lock_guard lock(state_mu_);
    polls_before_completion_ = std::max(0, polls);
}

// Puts in a job without a request, replacing one with the same id. Result names come from the
// counter start_job also uses, so no two jobs share a name.
void FakeAiService::add_job(const std::string& id, const std::string& owner) {
    std::lock_guard lock(state_mu_);
    Job job;
    job.owner = owner;
    job.result_name = std::to_string(++results_named_) + ".png";
    job.polls_left = polls_before_completion_;
    jobs_[id] = job;
}

// Ends the waiting only: a job turns completed, and its result becomes available, at its next
// poll.
void FakeAiService::complete_jobs() {
    std::lock_guard lock(state_mu_);
    for (auto& [id, job] : jobs_) job.polls_left = 0;
}

// One set of bytes serves every job. Bytes and type change under one lock, so a response never
// mixes old and new.
void FakeAiService::set_result(std::string bytes, std::string content_type) {
    std::lock_guard lock(state_mu_);
    result_bytes_ = std::move(bytes);
    result_type_ = std::move(content_type);
}

// Names the route and decodes the id, or gives nullopt when the path is no job route. Splitting
// comes before decoding, so "/v1/jobs/a%2Fb" is one job with id "a/b" and not a longer path. An
// empty id in the answer marks a new submission, which start_job depends on.
std::optional<FakeAiService::JobTarget> FakeAiService::job_target(const httplib::Request& req) {
    const std::string raw_path = req.target.substr(0, req.target.find('?'));
    const auto seg = segments(raw_path);
    if (seg.size() < 3 || !seg[0].empty() || seg[1] != "v1") return std::nullopt;
    const bool post = req.method == "POST";
    const std::string& kind = seg[2];
    if (post && seg.size() == 3 && (kind == "jobs" || kind == "multi-jobs")) return JobTarget{"POST /v1/" + kind, ""};
    if (seg.size() < 4 || seg[3].empty()) return std::nullopt;
    const auto id = percent_decoded(seg[3]);
    if (!id) return std::nullopt;
    if (post && seg.size() == 5 && seg[4] == "retry" && (kind == "jobs" || kind == "multi-jobs"))
        return JobTarget{"POST /v1/" + kind + "/:id/retry", *id};
    if (!post && seg.size() == 4 && kind == "jobs") return JobTarget{"GET /v1/jobs/:id", *id};
    if (!post && seg.size() == 4 && kind == "results") return JobTarget{"GET /v1/results/:name", *id};
    return std::nullopt;
}

// Job paths are named by pattern, such as "GET /v1/jobs/:id", so requests for different ids share
// one route name; the rest keep the base class's naming.
std::string FakeAiService::route_of(const httplib::Request& req) const {
    if (auto t = job_target(req)) return t->route;
    return FakeHttpService::route_of(req);
}

void FakeAiService::job_request(const httplib::Request& req, httplib::Response& res) {
    const auto target = job_target(req);
    if (!target) return send_error(res, 404, "not_found", "No such route");
    const std::string user = authorize(req, res);
    // authorize has already written the error response when it gives an empty user.
    if (user.empty()) return;
    if (req.method == "POST") return start_job(req, res, user, *target);
    if (target->route == "GET /v1/jobs/:id") return job_state(res, user, target->id);
    result(res, user, target->id);
}

void FakeAiService::start_job(const httplib::Request& req, httplib::Response& res, const std::string& user,
                              const JobTarget& t) {
    // The prefix matches both the multi submission and its retry route.
    const bool multi = t.route.rfind("POST /v1/multi-jobs", 0) == 0;
    const bool regeneration = !t.id.empty();
    const auto parts = parse_multipart(req.get_header_value("Content-Type"), req.body);
    if (!parts || !form_fits(*parts, multi, regeneration))
        return send_error(res, 422, "invalid_form", "The form does not match the job");
    // Held from the ownership check to the store, so the job cannot change in between. The form is
    // checked earlier, so a bad form gets 422 even when refusals are set.
    std::lock_guard lock(state_mu_);
    std::string id = t.id;
    if (regeneration) {
        const auto it = jobs_.find(id);
        if (it == jobs_.end() || it->second.owner != user) return send_error(res, 404, "job_not_found", "No such job");
    }
    // A refusal comes after the ownership check and before anything is stored: a retried job keeps
    // its old state and a chosen next id stays unused. An empty code sends the status with no
    // body.
    if (job_start_.kind == JobStart::Kind::Refused) {
        res.status = job_start_.status;
        if (!job_start_.code.empty())
            res.set_content(json{{"error", {{"code", job_start_.code}}}}.dump(), "application/json");
        return;
    }
    if (!regeneration) {
        ++jobs_made_;
        // A chosen id serves one submission and is then cleared. The counter moves on regardless:
        // with the second id chosen, the generated ones are "job-1" and "job-3".
        id = next_job_id_.empty() ? "job-" + std::to_string(jobs_made_) : std::exchange(next_job_id_, {});
    }
    Job job;
    job.owner = user;
    job.result_name = std::to_string(++results_named_) + ".png";
    job.completed = job_start_.kind == JobStart::Kind::Completed;
    job.polls_left = polls_before_completion_;
    // A retry overwrites the job under its old id with a new result name, so the earlier result is
    // no longer served.
    jobs_[id] = job;
    send_json(res, 200, job_json(id, job, "queued"));
}

// A completed job ignores the running word and gains a result_url; the caller's word, "queued" at
// the start or "processing" on a poll, shows only before that.
std::string FakeAiService::job_json(const std::string& id, const Job& job, const char* running) const {
    if (!job.completed) return json{{"job_id", id}, {"status", running}}.dump();
    return json{{"job_id", id}, {"status", "completed"}, {"result_url", "/v1/results/" + job.result_name}}.dump();
}

void FakeAiService::job_state(httplib::Response& res, const std::string& user, const std::string& id) {
    std::lock_guard lock(state_mu_);
    const auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second.owner != user) return send_error(res, 404, "job_not_found", "No such job");
    Job& job = it->second;
    // With 2 polls to wait, the first two answer "processing" and the third "completed"; with 0
    // the first poll completes. Another user's job gets the same 404 as an unknown one, and its
    // count is untouched.
    if (!job.completed) {
        if (job.polls_left > 0)
            --job.polls_left;
        else
            job.completed = true;
    }
    send_json(res, 200, job_json(id, job, "processing"));
}

void FakeAiService::result(httplib::Response& res, const std::string& user, const std::string& name) {
    std::lock_guard lock(state_mu_);
    // Looks jobs up by result name, not by id, and demands completion, so a name is not served
    // before a poll has reported it.
    const bool known = std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& entry) {
        return entry.second.completed && entry.second.owner == user && entry.second.result_name == name;
    });
    if (!known) return send_error(res, 404, "result_not_found", "No such result");
    res.status = 200;
    res.set_content(result_bytes_, result_type_);
}

void FakeAiService::job_requests_json(httplib::Response& res) const {
    json out = json::array();
    for (const auto& r : requests()) {
        // Filters on the route name, which route_of sets without ids. A body that is not a
        // multipart form, as on a GET, gives an empty parts list.
        if (r.route.find("/v1/jobs") == std::string::npos && r.route.find("/v1/multi-jobs") == std::string::npos &&
            r.route.find("/v1/results") == std::string::npos)
            continue;
        json parts = json::array();
        if (auto seen = parse_multipart(r.header("Content-Type"), r.body))
            for (const auto& p : *seen)
                parts.push_back({{"name", p.name}, {"filename", p.file_name ? json(*p.file_name) : json(nullptr)}});
        out.push_back({{"route", r.route}, {"target", r.target}, {"parts", parts}});
    }
    res.set_content(out.dump(), "application/json");
}

void FakeAiService::styles(httplib::Response& res) {
    std::lock_guard lock(state_mu_);
    send_json(res, 200, style_catalog_);
}

// Gives the user id, or an empty string after writing the error. The token is checked first (401),
// then the presence of X-Client-Id (400), then that it equals the token's user (403). Callers must
// return at once on an empty answer.
std::string FakeAiService::authorize(const httplib::Request& req, httplib::Response& res) const {
    const std::string value = req.get_header_value("Authorization");
    const std::string scheme = "Bearer ";
    std::optional<std::string> user;
    if (value.size() > scheme.size() && value.compare(0, scheme.size(), scheme) == 0)
        user = auth_.user_for_access_token(value.substr(scheme.size()));
    if (!user) {
        send_error(res, 401, "unauthorized", "Invalid or expired access token");
        return {};
    }
    if (!req.has_header("X-Client-Id")) {
        send_error(res, 400, "missing_client_id", "X-Client-Id header is required");
        return {};
    }
    if (req.get_header_value("X-Client-Id") != *user) {
        send_error(res, 403, "client_mismatch", "X-Client-Id does not match the access token");
        return {};
    }
    return *user;
}

void FakeAiService::credits(const httplib::Request& req, httplib::Response& res) {
    const std::string user = authorize(req, res);
    if (user.empty()) return;
    Credits c;
    {
        // The balance is copied out so the JSON is built without the lock. A user with none set
        // gets a default Credits, and only authorized requests are counted.
        std::lock_guard lock(state_mu_);
        if (auto it = credits_.find(user); it != credits_.end()) c = it->second;
        ++balances_served_;
    }
    json purchases = json::array();
    for (const auto& p : c.purchases)
        purchases.push_back({{"quantity", p.quantity}, {"created_at", p.created_at}, {"amount", p.amount}});
    send_json(res, 200,
              json{{"permanent", c.permanent},
                   {"free_remaining", c.free_remaining},
                   {"free_limit", c.free_limit},
                   {"purchases", purchases}}
                  .dump());
}

void FakeAiService::checkout(const httplib::Request& req, httplib::Response& res) {
    if (authorize(req, res).empty()) return;
    // With exceptions off, a malformed body parses to a discarded value that is no object. It then
    // takes the -1 path, as a missing or non-integer quantity does, and ends in the 400 below.
    const json body = json::parse(req.body, nullptr, false);
    static constexpr std::int64_t kPacks[] = {50, 100, 300, 500, 1000};
    const auto quantity = body.is_object() && body.contains("quantity") && body["quantity"].is_number_integer()
                              ? body["quantity"].get<std::int64_t>()
                              : -1;
    if (std::find(std::begin(kPacks), std::end(kPacks), quantity) == std::end(kPacks))
        return send_error(res, 400, "invalid_quantity", "Unsupported credit pack");
    std::string url;
    {
        std::lock_guard lock(state_mu_);
        url = checkout_url_;
    }
    // The quantity is judged first, so an unsupported pack gets 400 even when no checkout URL is
    // set.
    if (url.empty()) return send_error(res, 503, "payments_not_configured", "Checkout is not configured");
    send_json(res, 200, json{{"checkout_url", url}, {"quantity", quantity}}.dump());
}

}  // namespace glimmora::fakes
