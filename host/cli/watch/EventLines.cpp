/*
 * Formats the events of a watch run and writes each as one line to standard output. The public
 * methods build both forms of an event, a text for people and JSON fields for programs, and
 * print() picks one, adds the time and flushes. result() turns a track's outcome into at most one
 * event, passing a found-again file on to moved().
 */
#include "host/cli/watch/EventLines.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "host/cli/output/Dates.h"
#include "host/cli/output/JsonText.h"
#include "host/cli/output/TerminalText.h"

using nlohmann::json;

namespace kadrel {

namespace {

std::string itemsText(std::size_t items) { return std::to_string(items) + (items == 1 ? " item" : " items"); }

}  // namespace

// The time stamp is decided once, at construction, from standard output as it is then. It affects
// plain text only.
EventLines::EventLines(bool asJson, std::optional<TempoRange> range)
    : json_(asJson), stamped_(::isatty(STDOUT_FILENO) != 1), range_(std::move(range)) {}

// `fields` is taken by value because the event name and time are added to it. `text` is ignored in
// JSON mode, so whatever a program needs must be in `fields` too.
void EventLines::print(const char* event, const std::string& text, json fields) {
    const std::string now = formatIsoDate(toVariantDate(std::time(nullptr)));
    if (json_) {
        fields["event"] = event;
        fields["time"] = now;
        std::printf("%s\n", jsonText(fields).c_str());
    } else {
        std::printf("%s%s  %s\n", stamped_ ? (now + "  ").c_str() : "", event, printable(text).c_str());
    }
    // Standard output to a pipe or file is buffered in blocks; without the flush an event could
    // sit unseen until many more follow.
    std::fflush(stdout);
}

void EventLines::result(const TrackOutcome& r) {
    // The order of the checks matters: a new failure comes first, then a move, and only then the
    // status, so a moved file is reported whatever its status.
    if (r.failed() && !r.knownBad) {
        const std::string why = r.error();
        return print("failed", r.path + ": " + why, {{"path", r.path}, {"error", why}});
    }
    if (r.movedFrom)  // a gone item's file, found elsewhere by its fingerprint
        return moved(*r.movedFrom, r.path, 1);
    if (r.status != TrackStatus::Stored) return;
    // The -1.0 is a filler for a missing tempo; an unsettled result shows "not settled" in text
    // and null in JSON instead of a number. The range shapes only the text, while JSON carries the
    // tempo as stored.
    const double tempo = r.tempo.value_or(-1.0);
    const std::string shown = r.settled ? shownTempoText(tempo, range_) + " BPM" : "not settled";
    json fields = {{"path", r.path}, {"tempo", r.settled ? json(tempo) : json(nullptr)}, {"settled", r.settled}};
    print("measured", r.path + "  " + shown, fields);
}

void EventLines::moved(const std::string& from, const std::string& to, std::size_t items) {
    print("moved", from + " -> " + to + "  (" + itemsText(items) + ")", {{"from", from}, {"to", to}, {"items", items}});
}

void EventLines::missing(const std::string& path, std::size_t items) {
    // The count is left out of the text when it is 1, but the JSON has it in either case.
    print("missing", items == 1 ? path : path + "  (" + itemsText(items) + ")", {{"path", path}, {"items", items}});
}

void EventLines::watching(const std::string& roots, std::size_t folders) {
    print("watching", roots + "  (" + std::to_string(folders) + (folders == 1 ? " folder)" : " folders)"),
          {{"folders", folders}, {"roots", roots}});
}

}  // namespace kadrel
