/*
 * Checks how the text lines of a device become numbers, flags and modes: statusnumber on single
 * lines, then decodestatus on a set of replies.
 */
#include "device/status.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace std::string_literals;

TEST(DeviceStatus, NumberLines) {
    struct Case {
        std::string line;
        std::optional<double> value;
    };
    // Overflow gives no value but underflow gives 0. A line may have 255 characters but not 256,
    // although that number would still fit a double. A NUL ends the text, so 23.4 counts and the
    // junk after it does not.
    const Case cases[] = {
        {"23.4", 23.4},
        {" \t23.4\r", 23.4},
        {"23.4\0junk"s, 23.4},
        {"150", 150.0},
        {"-5.5", -5.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"1E+2", 100.0},
        {"2e+", 2.0},
        {"1e-400", 0.0},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1,5", std::nullopt},
        {"1e", std::nullopt},
        {"0x10", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {std::string(255, '1'), 1.1111111111111111e254},
        {std::string(256, '1'), std::nullopt},
    };
    for (const Case &c : cases) {
        const auto value = statusnumber(c.line);
        // Also guards *c.value below, which is read only when both sides have a value.
        ASSERT_EQ(value.has_value(), c.value.has_value()) << testing::PrintToString(c.line);
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.value) << testing::PrintToString(c.line);
        }
    }
    // -0.0 equals 0.0, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(*statusnumber("-0.0")));
}

TEST(DeviceStatus, EveryLineByItsRole) {
    TReplies replies;
    replies.value0 = {"Controller A", "online"};
    replies.value1 = {"a", "b", "c", "Greenhouse 7"};
    replies.value3 = {"Phase", "two", "23.4", "x", "H", "1", "0",  "0", "1", "0",
                      "1",     "0",   "0",    "1", "0", "0", "1 ", "1", "0", "1"};
    // Mode words are matched with their case, so Off is unknown.
    replies.value4 = {"off", "on", "neutral", "Off"};
    const TDeviceStatus status = decodestatus(replies);
    EXPECT_EQ(status.status1, "Controller A online");
    EXPECT_EQ(status.status2, "Phase two");
    EXPECT_EQ(status.title, "Greenhouse 7");
    EXPECT_EQ(status.temperature, 23.4);
    EXPECT_EQ(status.humidity, std::nullopt);
    EXPECT_EQ(status.phase, TPhase::hyphae);
    const std::pair<TFlag, bool> flags[] = {
        {TFlag::manualcontrol, true},
        {TFlag::overcurrentprotection, false},
        {TFlag::waterpressure, false},
        {TFlag::doorwindowopen, true},
        {TFlag::heating, false},
        {TFlag::lighting, true},
        {TFlag::ventilating, false},
        {TFlag::humidifying, false},
        {TFlag::badtemperature, true},
        {TFlag::switchingboxprotection, false},
        {TFlag::lowwaterpressure, false},
        {TFlag::badhumidity, false},
        {TFlag::green, true},
        {TFlag::yellow, false},
        {TFlag::red, true},
    };
    for (const auto &[flag, active] : flags)
        EXPECT_EQ(status.flag(flag), active) << "value3 line " << flagline(flag);
    EXPECT_EQ(status.modes, (std::array{TOutputMode::off, TOutputMode::on, TOutputMode::neutral,
                                        TOutputMode::unknown}));
    // Case decides here too: H gave hyphae, h gives mushroom.
    replies.value3.set(4, "h");
    EXPECT_EQ(decodestatus(replies).phase, TPhase::mushroom);
}

} // namespace
