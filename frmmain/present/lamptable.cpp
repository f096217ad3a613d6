/*
 * Holds the fixed table of the window's lamps and maps a lamp's family to its lit and unlit
 * colours. Four small builders supply the group and starting colour, so that a row names little
 * more than its flag, position and texts. A check at compile time compares the group of each row
 * with the one meaningof gives its flag, and the table is then published as lamprows.
 */
#include "frmmain/present/lamptable.h"

#include "device/statusmeaning.h"

namespace {

constexpr TColour darkgreen = 0x004C00;
constexpr TColour darkred = 0x00004C;
constexpr TColour darkolive = 0x006464;

constexpr TLampRow input(TFlag flag, std::size_t row, const char *name, const char *text) {
    return {flag, TFamily::green, 0, row, name, text, darkgreen};
}
constexpr TLampRow error(TFlag flag, std::size_t row, const char *name, const char *text) {
    return {flag, TFamily::red, 1, row, name, text, darkred};
}
constexpr TLampRow output(TFlag flag, std::size_t row, const char *name, const char *text) {
    return {flag, TFamily::yellow, 2, row, name, text, darkolive};
}
// The family is a parameter here because the status lights differ in it; the starting colour is
// the same for all of them.
constexpr TLampRow light(TFlag flag, TFamily family, std::size_t row, const char *name,
                         const char *text) {
    return {flag, family, 3, row, name, text, darkolive};
}

} // namespace

TColour activecolour(TFamily family) {
    switch (family) {
    case TFamily::green:
        return clLime;
    case TFamily::red:
        return clRed;
    case TFamily::yellow:
        break;
    }
    return clYellow;
}

TColour inactivecolour(TFamily family) {
    switch (family) {
    case TFamily::green:
        return clGreen;
    case TFamily::red:
        return clMaroon;
    case TFamily::yellow:
        break;
    }
    return clOlive;
}

// The index of a row is also its index in lampcolours and lampactive, so reordering rows moves
// lamps. Heating is index 8, in group 2 at row 0. lampcount must change with the rows: too many do
// not compile, too few leave zero-filled ones at the end.
constexpr std::array<TLampRow, lampcount> rows{
    input(TFlag::manualcontrol, 0, "tform1.label5.caption", "Switching box manual control"),
    input(TFlag::overcurrentprotection, 1, "tform1.label6.caption",
          "Switching box overcurrent protection"),
    input(TFlag::waterpressure, 2, "tform1.label7.caption", "Water pressure detector"),
    input(TFlag::doorwindowopen, 3, "tform1.label8.caption", "Door and window opening detector"),
    error(TFlag::badtemperature, 0, "tform1.label9.caption", "Bad temperature"),
    error(TFlag::switchingboxprotection, 1, "tform1.label10.caption",
          "Switching box protection error"),
    error(TFlag::lowwaterpressure, 2, "tform1.label11.caption", "Low water pressure"),
    error(TFlag::badhumidity, 3, "tform1.label12.caption", "Bad humidity"),
    output(TFlag::heating, 0, "tform1.label13.caption", "Heating"),
    output(TFlag::lighting, 1, "tform1.label14.caption", "Lighting"),
    output(TFlag::ventilating, 2, "tform1.label15.caption", "Ventilating"),
    output(TFlag::humidifying, 3, "tform1.label16.caption", "Humidifying"),
    light(TFlag::red, TFamily::red, 0, "tform1.shape15.accessiblename", "Red status light"),
    light(TFlag::yellow, TFamily::yellow, 1, "tform1.shape16.accessiblename",
          "Yellow status light"),
    light(TFlag::green, TFamily::green, 2, "tform1.shape17.accessiblename", "Green status light"),
};

namespace {

// Each row stands in the group box of its flag's group.
constexpr bool rowsintheirgroups() {
    // The position in boxes is the group number the builders write, so 2 has to be the outputs. A
    // number past the end fails to compile, since a constant expression may not read outside an
    // array.
    constexpr TFlagGroup boxes[groupcount] = {TFlagGroup::input, TFlagGroup::error,
                                              TFlagGroup::output, TFlagGroup::statuslight};
    for (const TLampRow &row : rows)
        if (boxes[row.group] != meaningof(row.flag).group)
            return false;
    return true;
}
static_assert(rowsintheirgroups());

} // namespace

const std::array<TLampRow, lampcount> lamprows = rows;
