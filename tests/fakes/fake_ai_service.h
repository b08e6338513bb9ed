// The AI and credits service on loopback, as far as the program reaches it: the style catalog, the
// balance and the checkout of a credit pack. It honours exactly the access tokens the linked sign-in
// fake honours, and wants the `X-Client-Id` header of the token's user; the style catalog is public.
//
// Route names for `script` and `requests_to`: "GET /v1/content/styles", "GET /v1/account/credits",
// "POST /v1/billing/checkout", and the jobs': "POST /v1/jobs", "POST /v1/multi-jobs",
// "POST /v1/jobs/:id/retry", "POST /v1/multi-jobs/:id/retry", "GET /v1/jobs/:id" and
// "GET /v1/results/:name". A job id travels as one path segment, percent-encoded; the job routes
// are told apart on the path as sent, so an id that was not encoded reaches no job.
//
// Jobs: a submission (or regeneration) whose form is whole gets the answer `set_job_start` chose:
// a queued job, one already completed, or a refusal. A queued job answers "processing" to its
// first status requests (`set_polls_before_completion`), then "completed" with its `result_url`,
// where the bytes of `set_result` are served. A job is its owner's alone: another user's
// requests find no such job.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_auth_service.h"
#include "fakes/fake_http_service.h"

namespace glimmora::fakes {

struct Purchase {
    std::int64_t quantity = 0;
    std::string created_at;  // e.g. "2026-03-01T10:00:00Z"
    std::int64_t amount = 0; // cents
};

struct Credits {
    std::int64_t permanent = 0;
    std::int64_t free_remaining = 20;
    std::int64_t free_limit = 20;
    std::vector<Purchase> purchases;
};

// How the service answers a submission or regeneration it receives whole.
struct JobStart {
    enum class Kind { Queued, Completed, Refused };
    Kind kind = Kind::Queued;
    int status = 0;    // Refused: the status
    std::string code;  // Refused: the error code; "" sends no body at all

    static JobStart queued() { return {}; }
    static JobStart completed() { return {Kind::Completed, 0, {}}; }
    static JobStart refused(int status, std::string code = {}) { return {Kind::Refused, status, std::move(code)}; }
};

class FakeAiService : public FakeHttpService {
public:
    // `auth` must outlive this service. `test_routes` adds, for scripts that cannot ask otherwise,
    // `GET /__test/balances` (how many balances were handed to an honoured caller),
    // `GET /__test/job-requests` (every job request so far as a JSON array of
    // {"route","target","parts":[{"name","filename"}]}, "filename" null for a text part) and
    // `POST /__test/complete-jobs` (complete_jobs).
    explicit FakeAiService(const FakeAuthService& auth, bool test_routes = false);
    ~FakeAiService() override;

    // The balance of a user id; a user without one has the default `Credits`.
    void set_credits(const std::string& user_id, Credits credits);
    // The payment page a checkout answers; until one is set, checkouts answer 503 (payments not set up).
    void set_checkout_url(std::string url);
    // The body the style catalog answers with 200, sent as it stands; until one is set, a valid
    // catalog of version 1 with the styles "minimal" and "ink" (kDefaultStyleCatalog).
    void set_style_catalog(std::string body);
    static const char* const kDefaultStyleCatalog;

    // Applies to every submission and regeneration from now on; at first, Queued.
    void set_job_start(JobStart start);
    // The id of the next job made (then "job-1", "job-2", ... again).
    void set_next_job_id(std::string id);
    // Status requests a queued job answers "processing" before it completes; at first 1.
    void set_polls_before_completion(int polls);
    // A queued job of `owner` (a user id) under `id`, as if a submission had made it.
    void add_job(const std::string& id, const std::string& owner);
    // Every job made so far answers "completed" to its next status request.
    void complete_jobs();
    // The result's bytes and type; at first kSamplePng as "image/png".
    void set_result(std::string bytes, std::string content_type = "image/png");
    // A 1×1 opaque PNG.
    static const std::string kSamplePng;

private:
    struct Job {
        std::string owner;
        std::string result_name;  // under /v1/results/
        int polls_left = 0;
        bool completed = false;
    };
    // The route name of a job request and the job id its path names ("" for none); none for
    // requests that are not the jobs'.
    struct JobTarget {
        std::string route;
        std::string id;
    };
    static std::optional<JobTarget> job_target(const httplib::Request& req);
    std::string route_of(const httplib::Request& req) const override;
    void job_request(const httplib::Request& req, httplib::Response& res);
    void start_job(const httplib::Request& req, httplib::Response& res, const std::string& user, const JobTarget& t);
    void job_state(httplib::Response& res, const std::string& user, const std::string& id);
    void result(httplib::Response& res, const std::string& user, const std::string& name);
    std::string job_json(const std::string& id, const Job& job, const char* running) const;
    void job_requests_json(httplib::Response& res) const;

private:
    // The user id of an acceptable caller, or an answered refusal and "".
    std::string authorize(const httplib::Request& req, httplib::Response& res) const;
    void credits(const httplib::Request& req, httplib::Response& res);
    void checkout(const httplib::Request& req, httplib::Response& res);
    void styles(httplib::Response& res);

    const FakeAuthService& auth_;
    mutable std::mutex state_mu_;
    std::map<std::string, Credits> credits_;
    std::string checkout_url_;
    std::string style_catalog_ = kDefaultStyleCatalog;
    int balances_served_ = 0;
    JobStart job_start_;
    std::string next_job_id_;
    int jobs_made_ = 0;
    int results_named_ = 0;
    int polls_before_completion_ = 1;
    std::map<std::string, Job> jobs_;
    std::string result_bytes_ = kSamplePng;
    std::string result_type_ = "image/png";
};

}  // namespace glimmora::fakes
