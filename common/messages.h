#pragma once

#include <functional>
#include <string>
#include <string_view>

// A text of the window that a catalogue may translate: its stable name and
// its English text.
struct TMessage {
    std::string_view name;
    std::string_view text;
};

inline constexpr TMessage message01{"frmmain.message01", "Cannot read configuration file!"};
inline constexpr TMessage message02{"frmmain.message02", "Cannot write configuration file!"};
inline constexpr TMessage message03{"frmmain.message03", "Cannot read data from this URL!"};
inline constexpr TMessage message04{"frmmain.message04", "Hyphae"};
inline constexpr TMessage message05{"frmmain.message05", "Mushroom"};
inline constexpr TMessage message06{"frmmain.message06", "The number of received data is wrong!"};
inline constexpr TMessage message07{"frmmain.message07",
                                    "Use v0.6 or higher software on the controller!"};

// Gives the translation of a message, or nothing to keep its own text.
using TMessageTranslator = std::function<std::string(const TMessage &)>;

// Installs the translator that message() asks; an empty one keeps every text.
void settranslator(TMessageTranslator translator);

// The message as the user reads it: translated when a translation exists.
std::string message(const TMessage &text);
