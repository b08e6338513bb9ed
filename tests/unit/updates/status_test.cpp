/*
 * Checks how an update status is written as JSON, kept in a slot, sent to pages as an event and
 * answered to a page that asks. Most slot tests drive emit_update_status with a RecordingEmitter,
 * which notes each event together with what the slot answers during the send, and then compare
 * that with current_update_status. A RecordingResponder takes the answer a page would get. Apart
 * from one test on the process-wide slot, each slot test passes a slot of its own, so no status
 * leaks between them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "updates/status.h"

using namespace glimmora;

namespace {

struct SentEvent {
    std::string name;
    std::string payload;
    // The status the slot answered while the event was being sent.
    UpdateStatus slot_at_send;
};

// Records what would reach the pages, and what a page asking at that moment would be told.
struct RecordingEmitter {
    explicit RecordingEmitter(UpdateStatusSlot& s) : slot(s) {}
    UpdateStatusSlot& slot;
    std::vector<SentEvent> sent;
    bool fail = false;

    // The returned function holds `this`, so the emitter must stay alive and in place while it is
    // used. `fail` is read at each call and may be set after construction.
    UpdateEventEmitter fn() {
        return [this](std::string_view name, std::string_view payload) -> shell::Status {
            // The views are copied into strings, as their text need not outlast the call. Reading
            // the slot here, inside the send, is what shows whether it was written before the
            // event went out.
            sent.push_back({std::string(name), std::string(payload), current_update_status(slot)});
            // The event is recorded first, so a refused send still counts in `sent`.
            if (fail) return shell::Error{"no windows"};
            return shell::ok();
        };
    }
};

struct RecordingResponder : shell::Responder {
    std::vector<std::string> resolved;
    std::vector<std::string> rejected;
    void resolve_json(std::string json) override { resolved.push_back(std::move(json)); }
    void resolve_bytes(std::vector<std::uint8_t>) override { ADD_FAILURE() << "a status is never bytes"; }
    void reject(std::string error_json) override { rejected.push_back(std::move(error_json)); }
};

// Leaves the slot poisoned: the guard `g` is destroyed while the exception unwinds the stack. The
// exception is caught here, so the test goes on.
void poison(UpdateStatusSlot& slot) {
    try {
        auto g = slot.lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

TEST(UpdateStatusJson, MembersInOrderAlwaysPresentAsStrings) {
    const struct {
        UpdateStatus status;
        const char* json;
    } cases[] = {
        {{"", "", ""}, R"({"phase":"","message":"","version":""})"},
        {{"checking", "正在同步风格并检查软件更新", ""}, R"({"phase":"checking","message":"正在同步风格并检查软件更新","version":""})"},
        {{"ready", "更新已准备好，重启软件后应用", "0.2.30"}, R"({"phase":"ready","message":"更新已准备好，重启软件后应用","version":"0.2.30"})"},
        {{"error", "error de entrada/salida: No such file or directory", ""},
         R"({"phase":"error","message":"error de entrada/salida: No such file or directory","version":""})"},
        {{"error", "say \"hi\"\\\n\t\x01", ""}, R"({"phase":"error","message":"say \"hi\"\\\n\t\u0001","version":""})"},
        // A system text that is not UTF-8 still gives a status the pages can read.
        {{"error", "caf\xe9", "1.0\xff"}, "{\"phase\":\"error\",\"message\":\"caf\xef\xbf\xbd\",\"version\":\"1.0\xef\xbf\xbd\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_update_status_json(c.status), c.json) << c.json;
}

TEST(UpdateStatusSlot, TheProcessWideSlotStartsEmptyAndKeepsTheLastStatus) {
    // The only test that touches the process-wide slot: the others bring their own.
    EXPECT_EQ(current_update_status(), (UpdateStatus{"", "", ""}));
    RecordingResponder first;
    update_status_answer(first, current_update_status());
    EXPECT_EQ(first.resolved, std::vector<std::string>{R"({"phase":"","message":"","version":""})"});

    // With no slot argument, emit_update_status writes to the process-wide slot, so the emitter
    // must watch that same one.
    RecordingEmitter pages{update_status_slot()};
    emit_update_status(pages.fn(), "downloading", "正在下载并验证软件更新", "0.2.30");
    emit_update_status(pages.fn(), "ready", "更新已准备好，重启软件后应用", "0.2.30");
    EXPECT_EQ(current_update_status(), (UpdateStatus{"ready", "更新已准备好，重启软件后应用", "0.2.30"}));
}

TEST(UpdateStatusSlot, TheSlotIsWrittenBeforeTheEventAndBothCarryTheSameTexts) {
    UpdateStatusSlot slot;
    RecordingEmitter pages{slot};
    emit_update_status(pages.fn(), "checking", "正在同步风格并检查软件更新", "", slot);
    emit_update_status(pages.fn(), "downloading", "正在下载并验证软件更新", "0.2.30", slot);

    ASSERT_EQ(pages.sent.size(), 2u);
    const UpdateStatus expected[] = {{"checking", "正在同步风格并检查软件更新", ""}, {"downloading", "正在下载并验证软件更新", "0.2.30"}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(pages.sent[i].name, "glimmora://update-status");
        EXPECT_EQ(pages.sent[i].payload, write_update_status_json(expected[i]));
        // A page that asks as soon as the event arrives is told the same status.
        EXPECT_EQ(pages.sent[i].slot_at_send, expected[i]);
    }

    RecordingResponder page;
    update_status_answer(page, current_update_status(slot));
    // The answer to a page is the same text as the last event's payload, so a page can read both
    // in one way.
    EXPECT_EQ(page.resolved, std::vector<std::string>{pages.sent.back().payload});
    EXPECT_TRUE(page.rejected.empty());
}

TEST(UpdateStatusSlot, AFailedSendIsDroppedAndTheStatusKept) {
    UpdateStatusSlot slot;
    RecordingEmitter refusing{slot};
    refusing.fail = true;
    emit_update_status(refusing.fn(), "error", "无法检查软件更新，现有功能仍可使用", "", slot);
    // One attempt and no retry: the refusal neither reaches the caller nor undoes the slot.
    EXPECT_EQ(refusing.sent.size(), 1u);
    EXPECT_EQ(current_update_status(slot), (UpdateStatus{"error", "无法检查软件更新，现有功能仍可使用", ""}));

    // No emitter at all (nothing to send to yet): the slot still learns the status.
    emit_update_status(UpdateEventEmitter{}, "current", "软件与风格已是最新", "", slot);
    EXPECT_EQ(current_update_status(slot), (UpdateStatus{"current", "软件与风格已是最新", ""}));
}

TEST(UpdateStatusSlot, APoisonedSlotStillSendsEventsButAnswersUnavailable) {
    UpdateStatusSlot slot;
    RecordingEmitter pages{slot};
    emit_update_status(pages.fn(), "checking", "正在同步风格并检查软件更新", "", slot);
    poison(slot);

    // The payload comes from these arguments and not from the slot, so the event still says
    // "ready" although the slot can no longer take the status.
    emit_update_status(pages.fn(), "ready", "更新已准备好，重启软件后应用", "0.2.30", slot);
    ASSERT_EQ(pages.sent.size(), 2u);
    EXPECT_EQ(pages.sent[1].payload, R"({"phase":"ready","message":"更新已准备好，重启软件后应用","version":"0.2.30"})");

    const UpdateStatus unavailable{"error", "更新状态暂不可用", ""};
    EXPECT_EQ(current_update_status(slot), unavailable);
    RecordingResponder page;
    update_status_answer(page, current_update_status(slot));
    // The unavailable status arrives through resolve_json like any other, so a page gets a status
    // to show, not a rejected call.
    EXPECT_EQ(page.resolved, std::vector<std::string>{R"({"phase":"error","message":"更新状态暂不可用","version":""})"});

    // The value behind the mark is left as it was before the poisoning.
    auto g = slot.lock();
    EXPECT_EQ(*g, (UpdateStatus{"checking", "正在同步风格并检查软件更新", ""}));
}
