/*
 * Sends multipart forms through perform() to a loopback server and checks what arrives byte for
 * byte, or that nothing does. Each test writes files into a fresh directory, builds a Form over
 * them, wraps it with post() and performs the request; received() then takes the one request the
 * sink kept, empties the sink and parses the body into parts. A Request holds only a pointer to
 * its Form, so the form has to live at least until perform() returns. Anything wanted from the raw
 * request must be read before received() clears it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/fake_http_service.h"
#include "fakes/multipart.h"
#include "util/http.h"

namespace glimmora::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FormPartSeen;

// Takes any POST to /form and keeps its raw body.
class FormSink : public fakes::FakeHttpService {
public:
    FormSink() {
        // The route is in place before start(), so the first request already finds it.
        on("POST", "/form", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        start();
    }
    ~FormSink() override { stop(); }
};

class HttpForm : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the XXXXXX, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/http-form-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so all bytes
        // are in the file before a caller opens or measures it. An existing file of that name is
        // overwritten.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    Request post(const Form& form, const std::string& path = "/form") const {
        Request r;
        r.method = "POST";
        r.url = sink.base_url() + path;
        r.form = &form;
        r.connect_timeout = 2s;
        r.total_timeout = 10s;
        return r;
    }

    // The parts of the one request the sink received since the last call.
    std::vector<FormPartSeen> received() {
        const auto reqs = sink.requests();
        // Emptying the sink lets one test send several times: the count check below then covers
        // only the latest round.
        sink.clear_requests();
        EXPECT_EQ(reqs.size(), 1u);
        if (reqs.size() != 1) return {};
        auto parts = fakes::parse_multipart(reqs[0].header("Content-Type"), reqs[0].body);
        EXPECT_TRUE(parts) << "not a form: " << reqs[0].header("Content-Type");
        // An unparsable body gives an empty list once the failure above is recorded, so callers
        // assert the part count before they index.
        return parts ? *parts : std::vector<FormPartSeen>{};
    }

    std::string dir;
    FormSink sink;
};

// Bytes that look like the form's own framing must travel untouched.
std::string awkward_bytes(std::size_t n) {
    static const char framing[] = "\r\n--\r\n\0--boundary\r\n";
    // The explicit length keeps the NUL and everything behind it; built from the pointer alone,
    // the string would stop at the NUL, after 6 of its 19 bytes.
    std::string out(framing, sizeof framing - 1);
    // 131 is odd, so the filler runs through all 256 byte values. The first one, at i = 19, is
    // 2489 % 256 = 185.
    for (std::size_t i = out.size(); i < n; ++i) out.push_back(static_cast<char>((i * 131) % 256));
    // Cuts the framing when less is asked for: awkward_bytes(17) skips the loop and loses the last
    // CR LF, so that file ends in "boundary".
    out.resize(n);
    return out;
}

TEST_F(HttpForm, PartsArriveInOrderWithTheirNamesFileNamesTypesAndBytes) {
    const std::string one = awkward_bytes(300000), two = awkward_bytes(17);
    const std::string one_path = write("one.bin", one), two_path = write("2.png", two);
    Form form;
    form.add_text("output_ratio", "16:9");
    ASSERT_TRUE(form.add_file("files", one_path, "1.png", "image/png"));
    ASSERT_TRUE(form.add_file("files", two_path, "other name.dat", "application/octet-stream"));
    form.add_text("empty", "");
    form.add_text("text", "línea\r\ndos");

    Request req = post(form);
    req.headers.push_back({"Authorization", "Bearer t"});
    req.headers.push_back({"X-Client-Id", "u"});
    const Response r = perform(req);
    ASSERT_EQ(r.outcome, Outcome::Answered) << r.error;
    EXPECT_EQ(r.status, 200);

    const auto reqs = sink.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer t");
    EXPECT_EQ(reqs[0].header("X-Client-Id"), "u");
    EXPECT_FALSE(reqs[0].has_header("Expect"));
    // rfind from position 0 can match only at the very front, which makes this a starts-with test
    // that leaves the boundary text open.
    EXPECT_EQ(reqs[0].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(reqs[0].header("Content-Length"), std::to_string(reqs[0].body.size()));

    const auto parts = received();
    ASSERT_EQ(parts.size(), 5u);
    // In the second field nullopt means that the part carries no file name at all, which differs
    // from an empty one.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string, std::string>> expected = {
        {"output_ratio", std::nullopt, "", "16:9"},
        {"files", "1.png", "image/png", one},
        {"files", "other name.dat", "application/octet-stream", two},
        {"empty", std::nullopt, "", ""},
        {"text", std::nullopt, "", "línea\r\ndos"},
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [name, file_name, type, data] = expected[i];
        EXPECT_EQ(parts[i].name, name);
        EXPECT_EQ(parts[i].file_name, file_name);
        EXPECT_EQ(parts[i].content_type, type);
        EXPECT_EQ(parts[i].data.size(), data.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes.
        EXPECT_TRUE(parts[i].data == data);
    }
}

// What is sent is the file that was opened and measured, whatever happens at its name later;
// the form may go out again.
TEST_F(HttpForm, FileTravelsFromItsDescriptorAtTheLengthItHadWhenAdded) {
    const std::string path = write("1.png", "original bytes");
    Form form;
    ASSERT_TRUE(form.add_file("file", path, "1.png", "image/png"));
    // A rename keeps the same file behind an open descriptor, so the form now refers to what is
    // called "moved".
    ASSERT_EQ(::rename(path.c_str(), (dir + "/moved").c_str()), 0);
    write("1.png", "a planted file in its place");
    // Grows the opened file past the 14 bytes it had when it was added; the extra text must not
    // travel.
    std::ofstream(dir + "/moved", std::ios::binary | std::ios::app) << " and more written later";

    // The second round fails if the first one used up the file, for instance by leaving a read
    // offset at its end.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Response r = perform(post(form));
        ASSERT_EQ(r.outcome, Outcome::Answered) << r.error;
        const auto parts = received();
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].data, "original bytes");
    }
}

// A file cut short after it was measured cannot fill the announced length: the transfer ends
// without an answer instead of sending a body that lies about its size.
TEST_F(HttpForm, FileCutShortEndsTheTransfer) {
    const std::string path = write("1.png", std::string(100000, 'x'));
    Form form;
    ASSERT_TRUE(form.add_file("file", path, "1.png", "image/png"));
    // Shortens the very file the form measured: 100000 bytes are announced, 10 are left.
    ASSERT_EQ(::truncate(path.c_str(), 10), 0);
    const Response r = perform(post(form));
    EXPECT_NE(r.outcome, Outcome::Answered);
    EXPECT_EQ(r.status, 0);
}

TEST_F(HttpForm, OnlyARegularFileReachedWithoutALinkAtItsNameIsAdded) {
    const std::string target = write("target.png", "secret");
    ASSERT_EQ(::symlink(target.c_str(), (dir + "/link.png").c_str()), 0);
    // No writer ever opens this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((dir + "/fifo.png").c_str(), 0600), 0);
    fs::create_directory(dir + "/folder.png");

    struct Case {
        const char* name;
        const char* why;
    };
    for (const Case& c : {Case{"link.png", "a link"}, Case{"fifo.png", "a FIFO (never waited on)"},
                          Case{"folder.png", "a folder"}, Case{"missing.png", "nothing"}}) {
        SCOPED_TRACE(c.why);
        Form form;
        const VoidRes added = form.add_file("file", dir + "/" + c.name, c.name, "image/png");
        EXPECT_FALSE(added);
        if (!added) {
            EXPECT_EQ(added.error().kind, AppError::Kind::Io);
        }
        // A refused file leaves no half-added part behind, so the form can still be used.
        EXPECT_TRUE(form.parts().empty());
    }
}

TEST_F(HttpForm, RelativeNamesOpenAgainstTheGivenFolder) {
    write("1.png", "in the folder");
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    Form form;
    // The folder's descriptor is closed right after this call and before the form is sent, so
    // add_file may need it only while it opens the name.
    const VoidRes added = form.add_file("file", "1.png", "1.png", "image/png", dir_fd);
    ::close(dir_fd);
    ASSERT_TRUE(added) << added.error().display();
    ASSERT_EQ(perform(post(form)).outcome, Outcome::Answered);
    const auto parts = received();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].data, "in the folder");
}

TEST_F(HttpForm, FormsThatCannotBeSentAsTheyStandAreRefusedUnsent) {
    Form form;
    form.add_text("a", "b");
    // Each of the three requests breaks one rule: a form needs POST, it excludes a separate body,
    // and the caller may not set Content-Type, since the form's own value carries the boundary the
    // receiver splits on.
    Request with_get = post(form);
    with_get.method = "GET";
    Request with_body = post(form);
    with_body.body = "x";
    Request with_type = post(form);
    with_type.headers.push_back({"Content-Type", "application/json"});
    for (const Request* r : {&with_get, &with_body, &with_type}) {
        EXPECT_EQ(perform(*r).outcome, Outcome::NotSent);
    }
    EXPECT_TRUE(sink.requests().empty());
}

}  // namespace
}  // namespace glimmora::http
