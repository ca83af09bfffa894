// Text as kadrel prints it for a person: file names and messages are bytes that may
// hold anything a file system allows, and a terminal acts on some of them.
//
// - `printable` makes one line safe to print: C0 and C1 control characters (newline,
//   tab and escape included) and DEL become "\xNN", and so does every byte that is not
//   part of valid UTF-8, so a name can neither colour the terminal nor split a line.
//   The characters that change the direction of the text after them (U+061C, U+200E,
//   U+200F, U+202A to U+202E, U+2066 to U+2069) become "\uNNNN", so a name can neither
//   show reversed nor reorder the rest of the line. Everything else, backslashes
//   included, is left as it is.
// - `displayWidth`, `firstColumns` and `lastColumns` measure and cut printable text by
//   the columns a terminal gives it (wide East Asian characters and emoji take two,
//   combining marks none), always on character boundaries; every table and bar that
//   kadrel lines up measures by `displayWidth`, never by bytes.
// - `terminalColumns` says how wide the terminal is that output goes to.
// JSON output is escaped by the JSON writer instead and does not go through these.
// [any thread]; nothing keeps state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kadrel {

std::string printable(std::string_view text);

// Columns that printable text takes on a terminal.
std::size_t displayWidth(std::string_view text);

// The end of printable `text` that fits in `columns`, led by `ellipsis` when something
// was cut; the whole text when it fits. Too few columns for the ellipsis and one more
// give "".
std::string lastColumns(std::string_view text, std::size_t columns, std::string_view ellipsis = "...");
// The start of printable `text` that fits in `columns`, followed by "…" when something
// was cut; the whole text when it fits; "" in no column.
std::string firstColumns(std::string_view text, std::size_t columns);

// The columns of the terminal that `fd` writes to; nullopt when `fd` is not a terminal
// (a pipe, a file). $COLUMNS, when it holds a positive number, is taken first (the
// user's choice, as other programs take it), then what the terminal says, else 80.
std::optional<std::size_t> terminalColumns(int fd);

}  // namespace kadrel
