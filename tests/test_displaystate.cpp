/*
 * Checks how the five reply lists of a device become what the window shows, and which changes
 * between reads are worth telling. TReplySet holds a complete, quiet set of replies; a test alters
 * one line, calls state(), and compares colours and texts with the lamps table or with fixed
 * strings. The tests of resets pass another read code, or use noreadingstate, which needs no
 * replies. The last test feeds a series of such states to TRoomChanges, which remembers earlier
 * ones, so the order of its steps matters. The translator is shared by the whole process and is
 * put back by the test that sets it.
 */
#include "common/messages.h"
#include "frmmain/present/displaystate.h"
#include "frmmain/present/roomchange.h"

#include <gtest/gtest.h>

namespace {

// The degree sign in UTF-8. The literal is split because a hex escape takes in all hex digits that
// follow, and the C would become part of \xB0.
const std::string degrees = " \xC2\xB0"
                            "C";

// A complete set of replies: every flag off, the outputs "neutral".
struct TReplySet {
    TLineList value0{"first", "half"};
    // The fourth line is the room name that ends up in the title.
    TLineList value1{"l0", "l1", "l2", "Greenhouse 1"};
    TLineList value2 = TLineList(12, "x");
    TLineList value3{"second", "status", "23.4", "56.1", "H", "0", "0", "0", "0", "0",
                     "0",      "0",      "0",    "0",    "0", "0", "0", "0", "0", "0"};
    TLineList value4{"neutral", "neutral", "neutral", "neutral"};

    TDisplayState state(TReadCode code = TReadCode::complete) const {
        return makedisplaystate(code, value0, value1, value2, value3, value4);
    }
};

// Shape3 .. Shape17: the value3 line each shows, active and inactive colour.
struct TExpectedLamp {
    std::size_t line;
    TColour active, inactive;
};
const TExpectedLamp lamps[lampcount] = {
    {5, clLime, clGreen},    {6, clLime, clGreen},    {7, clLime, clGreen},
    {8, clLime, clGreen},    {13, clRed, clMaroon},   {14, clRed, clMaroon},
    {15, clRed, clMaroon},   {16, clRed, clMaroon},   {9, clYellow, clOlive},
    {10, clYellow, clOlive}, {11, clYellow, clOlive}, {12, clYellow, clOlive},
    {19, clRed, clMaroon},   {18, clYellow, clOlive}, {17, clLime, clGreen},
};

TEST(DisplayState, SuccessState) {
    const TDisplayState state = TReplySet().state();
    EXPECT_TRUE(state.measured);
    // The replies say 23.4 and 56.1; both are shown without decimals.
    EXPECT_EQ(state.temperaturetext, "23" + degrees);
    EXPECT_EQ(state.humiditytext, "56 %");
    EXPECT_EQ(state.paneltexts,
              (std::array<std::string, 3>{"first half", "second status", "Hyphae"}));
    EXPECT_EQ(state.titletext, "DA7DAruz v0.3 | Greenhouse 1");
    EXPECT_FALSE(state.messagetext);
}

TEST(DisplayState, EachLampAlone) {
    for (std::size_t lit = 0; lit < lampcount; ++lit) {
        TReplySet replies;
        replies.value3.set(lamps[lit].line, "1");
        const TDisplayState state = replies.state();
        for (std::size_t i = 0; i < lampcount; ++i)
            EXPECT_EQ(state.lampcolours[i], i == lit ? lamps[i].active : lamps[i].inactive)
                << "Shape" << i + 3 << " with line " << lamps[lit].line << " set";
    }
}

TEST(DisplayState, OnlyTheSingleCharacterOneLights) {
    // The flag is compared as a whole, without trimming or reading it as a number, so "01" and "1
    // " leave the lamp off.
    for (const char *flag : {"1 ", " 1", "01", "true", "", "I"}) {
        TReplySet replies;
        replies.value3.set(5, flag);
        EXPECT_EQ(replies.state().lampcolours[0], clGreen) << flag;
    }
}

TEST(DisplayState, OutputModes) {
    struct Case {
        std::string word;
        std::optional<TColour> colour;
    };
    // Only the exact lower case words have a colour. Any other word gives no colour at all, which
    // is not the same as the black of "neutral".
    const Case cases[] = {{"off", clRed},        {"on", clGreen},      {"neutral", clBlack},
                          {"Off", std::nullopt}, {"ON", std::nullopt}, {"", std::nullopt},
                          {"off ", std::nullopt}};
    for (const Case &c : cases) {
        for (std::size_t output = 0; output < 4; ++output) {
            TReplySet replies;
            replies.value4.set(output, c.word);
            const TDisplayState state = replies.state();
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_EQ(state.outputcolours[i], i == output ? c.colour : clBlack)
                    << "'" << c.word << "' on output " << output;
        }
    }
}

TEST(DisplayState, GrowingPhaseStatusHalvesAndTitle) {
    // Only the single letter "H" gives "Hyphae". Everything else, even an empty line or the word
    // itself, falls to "Mushroom".
    for (const char *phase : {"h", "Hyphae", "", "H "}) {
        TReplySet replies;
        replies.value3.set(4, phase);
        EXPECT_EQ(replies.state().paneltexts[2], "Mushroom") << phase;
    }
    TReplySet replies;
    replies.value0 = {"", ""};
    replies.value1.set(3, "");
    // The blank between the two halves is put in even when both are empty.
    EXPECT_EQ(replies.state().paneltexts[0], " ");
    EXPECT_EQ(replies.state().titletext, "DA7DAruz v0.3 | ");
}

// The controls that reorder what a reader sees show as U+FFFD in the
// status texts and the title; the direction marks and everything else
// come as sent, control characters and invalid bytes included.
TEST(DisplayState, NoTextReadsInAnotherOrderThanWritten) {
    const std::pair<std::string, std::string> cases[] = {
        {"\u202A", "\uFFFD"}, {"\u202B", "\uFFFD"},    {"\u202C", "\uFFFD"}, {"\u202D", "\uFFFD"},
        {"\u202E", "\uFFFD"}, {"\u2066", "\uFFFD"},    {"\u2067", "\uFFFD"}, {"\u2068", "\uFFFD"},
        {"\u2069", "\uFFFD"}, {"\u200E", "\u200E"},    {"\u200F", "\u200F"}, {"\u061C", "\u061C"},
        {"\u2029", "\u2029"}, {"\x1B\xFF", "\x1B\xFF"}};
    for (const auto &[sent, shown] : cases) {
        TReplySet replies;
        // The character is tried in the middle of a text, in the title, and as a whole line of its
        // own in value3.
        replies.value0 = {"a" + sent + "b", "c"};
        replies.value1.set(3, "Room " + sent + "7");
        replies.value3.set(1, sent);
        const TDisplayState state = replies.state();
        EXPECT_EQ(state.paneltexts[0], "a" + shown + "b c") << sent;
        EXPECT_EQ(state.paneltexts[1], "second " + shown) << sent;
        EXPECT_EQ(state.titletext, "DA7DAruz v0.3 | Room " + shown + "7") << sent;
    }
}

TEST(DisplayState, LinesBeyondTheMinimumAreNeverRead) {
    TReplySet longer;
    // The extra lines are "1", the value that lights a lamp, so reading one in place of a flag
    // would change a colour. The first lines stay as they were, so the result must equal that of
    // the plain set.
    for (auto *list :
         {&longer.value0, &longer.value1, &longer.value2, &longer.value3, &longer.value4})
        for (int extra = 0; extra < 5; ++extra)
            list->push_back("1");
    const TDisplayState expected = TReplySet().state();
    const TDisplayState state = longer.state();
    EXPECT_EQ(state.lampcolours, expected.lampcolours);
    EXPECT_EQ(state.outputcolours, expected.outputcolours);
    EXPECT_EQ(state.paneltexts, expected.paneltexts);
    EXPECT_EQ(state.titletext, expected.titletext);
}

// No reading shows a dash where the number would be, never a 0; a complete
// read out of range still shows the 0 it always has.
TEST(DisplayState, ResetStates) {
    TReplySet replies;
    // A lit flag in the replies must not show through: after a failed or short read, lamp 0 has
    // its inactive colour like the others.
    replies.value3.set(5, "1");
    const std::pair<const char *, TDisplayState> resets[] = {
        {"failed", replies.state(TReadCode::failed)},
        {"too short", replies.state(TReadCode::tooshort)},
        {"no reading", noreadingstate()},
    };
    for (const auto &[name, state] : resets) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(state.measured);
        EXPECT_EQ(state.temperaturetext, "\u2013" + degrees);
        EXPECT_EQ(state.humiditytext, "\u2013 %");
        for (std::size_t i = 0; i < lampcount; ++i)
            EXPECT_EQ(state.lampcolours[i], lamps[i].inactive);
        EXPECT_EQ(state.outputcolours,
                  (std::array<std::optional<TColour>, 4>{clBlack, clBlack, clBlack, clBlack}));
        EXPECT_EQ(state.paneltexts, (std::array<std::string, 3>{}));
        EXPECT_EQ(state.titletext, "DA7DAruz v0.3");
    }
    // The message is what tells the three resets apart: having no reading yet is not an error and
    // has none.
    EXPECT_FALSE(noreadingstate().messagetext);
    EXPECT_EQ(replies.state(TReadCode::failed).messagetext, "Cannot read data from this URL!");
    EXPECT_EQ(replies.state(TReadCode::tooshort).messagetext,
              "The number of received data is wrong!\n"
              "Use v0.6 or higher software on the controller!");
}

TEST(DisplayState, MessagesGoThroughTheTranslator) {
    // Answers for one message, picked by its name, and gives an empty string for the others.
    settranslator([](const TMessage &text) {
        return text.name == message04.name ? std::string("Micélium") : std::string();
    });
    const TDisplayState state = TReplySet().state();
    // Taken out before the checks, so that later tests do not get translated texts. The last check
    // shows the English text in use again.
    settranslator({});
    EXPECT_EQ(state.paneltexts[2], "Micélium");
    EXPECT_EQ(TReplySet().state(TReadCode::failed).messagetext, "Cannot read data from this URL!");
}

// What a person watching a room hears of, read after read: a room no longer
// read, read again, and alarm lamps (errors, red status light) turning on or
// off between two good reads; nothing for the first read, for drifting
// readings or for other lamps.
TEST(RoomChanges, OnlyWhatAPersonNeedsToHear) {
    constexpr std::size_t badtemperature = 4, redlight = 12, heating = 8;
    const auto read = [](std::initializer_list<std::size_t> lit, const char *temperature) {
        TReplySet replies;
        replies.value3.set(2, temperature);
        for (const std::size_t row : lit)
            replies.value3.set(lamps[row].line, "1");
        return replies.state();
    };
    const TDisplayState failed = TReplySet().state(TReadCode::failed);
    using TAlarms = std::vector<std::pair<std::size_t, bool>>;
    // The member read is set only when the room stops or starts being readable, and alarms pairs a
    // lamp row with its new state. Where change is false, next must return nothing and the two are
    // not looked at.
    const struct {
        const char *name;
        TDisplayState state;
        std::optional<bool> read;
        TAlarms alarms;
        bool change;
    } steps[] = {
        {"first read, a lamp on", read({badtemperature}, "20"), {}, {}, false},
        {"drifts, an output on", read({badtemperature, heating}, "27"), {}, {}, false},
        {"red light on", read({badtemperature, redlight}, "27"), {}, {{redlight, true}}, true},
        {"fails", failed, false, {}, true},
        {"fails again", failed, {}, {}, false},
        {"reads, error gone", read({redlight}, "27"), true, {{badtemperature, false}}, true},
        {"same again", read({redlight}, "22"), {}, {}, false},
    };
    TRoomChanges changes;
    // After the failures the new read is compared with the last good one: the temperature error
    // was on then and is now off, so it is reported. The red light was on both times, so it is
    // not.
    for (const auto &step : steps) {
        const auto change = changes.next(step.state);
        ASSERT_EQ(change.has_value(), step.change) << step.name;
        if (!change)
            continue;
        EXPECT_EQ(change->read, step.read) << step.name;
        EXPECT_EQ(change->alarms, step.alarms) << step.name;
    }
    // Without this the failed state would count as a room no longer read, since the step before it
    // was a good read.
    changes.forget();
    EXPECT_FALSE(changes.next(failed)) << "a first state again";
}

} // namespace
