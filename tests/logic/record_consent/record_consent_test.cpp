#include "logic/record_consent/record_consent.hpp"

#include <gtest/gtest.h>

#include "logic/access/access_state.hpp"

namespace zanur::record_consent {
namespace {

using A = RecordAction;
using I = RecordInput;

TEST(RecordConsent, TransitionTable) {
    struct Row {
        std::uint8_t state;
        I input;
        std::uint8_t next;
        std::vector<A> actions;
    };
    const Row rows[] = {
        {NotRecording, I::ControllerAsks, Asking, {A::ShowPrompt}},
        {NotRecording, I::LocalAllow, NotRecording, {}},
        {NotRecording, I::LocalDeny, NotRecording, {}},
        {NotRecording, I::LocalStop, NotRecording, {}},
        {NotRecording, I::ControllerCancels, NotRecording, {}},
        {NotRecording, I::RequesterGone, NotRecording, {}},
        {Asking, I::ControllerAsks, Asking, {}},
        {Asking, I::LocalAllow, Recording, {A::ClosePrompt, A::ReplyGranted, A::IndicatorOn}},
        {Asking, I::LocalDeny, NotRecording, {A::ClosePrompt, A::ReplyDenied}},
        {Asking, I::LocalStop, NotRecording, {A::ClosePrompt, A::ReplyDenied}},
        {Asking, I::ControllerCancels, NotRecording, {A::ClosePrompt}},
        {Asking, I::RequesterGone, NotRecording, {A::ClosePrompt}},
        {Recording, I::ControllerAsks, Recording, {A::ReplyGranted}},
        {Recording, I::LocalAllow, Recording, {}},
        {Recording, I::LocalDeny, Recording, {}},
        {Recording, I::LocalStop, NotRecording, {A::ReplyStopped, A::IndicatorOff}},
        {Recording, I::ControllerCancels, NotRecording, {A::IndicatorOff}},
        {Recording, I::RequesterGone, NotRecording, {A::IndicatorOff}},
        {7, I::LocalStop, NotRecording, {A::ReplyStopped, A::IndicatorOff}},  // unknown values act as Recording
        {200, I::LocalAllow, 200, {}},
    };
    for (const auto& row : rows) {
        std::uint8_t state = row.state;
        EXPECT_EQ(step(state, row.input), row.actions) << int(row.state) << " / " << int(row.input);
        EXPECT_EQ(state, row.next) << int(row.state) << " / " << int(row.input);
    }
}

TEST(RecordConsent, PromptNamesTheTechnician) {
    access::AccessRequest r{"id", "label", {}, std::string("Alice"), std::string("PC-1")};
    EXPECT_EQ(prompt_name(r), "Alice");
    r.display_name = "";
    EXPECT_EQ(prompt_name(r), "label");
    r.label = "";
    EXPECT_EQ(prompt_name(r), "PC-1");
    r.device_name.reset();
    EXPECT_EQ(prompt_name(r), "");
}

}  // namespace
}  // namespace zanur::record_consent
