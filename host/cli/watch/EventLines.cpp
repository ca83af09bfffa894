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

EventLines::EventLines(bool asJson, std::optional<TempoRange> range)
    : json_(asJson), stamped_(::isatty(STDOUT_FILENO) != 1), range_(std::move(range)) {}

void EventLines::print(const char* event, const std::string& text, json fields) {
    const std::string now = formatIsoDate(toVariantDate(std::time(nullptr)));
    if (json_) {
        fields["event"] = event;
        fields["time"] = now;
        std::printf("%s\n", jsonText(fields).c_str());
    } else {
        std::printf("%s%s  %s\n", stamped_ ? (now + "  ").c_str() : "", event, printable(text).c_str());
    }
    std::fflush(stdout);
}

void EventLines::result(const json& r) {
    const std::string path = r.value("path", std::string());
    const std::string status = r.value("status", std::string());
    if (status == "failed" && !r.value("knownBad", false)) {
        const std::string why = r.value("error", std::string("failed"));
        return print("failed", path + ": " + why, {{"path", path}, {"error", why}});
    }
    if (r.contains("movedFrom"))  // a gone item's file, found elsewhere by its fingerprint
        return moved(r.value("movedFrom", std::string()), path, 1);
    if (status != "stored") return;
    const double tempo = r.value("tempo", -1.0);
    const bool settled = r.value("settled", false);
    const std::string shown = settled ? shownTempoText(tempo, range_) + " BPM" : "not settled";
    json fields = {{"path", path}, {"tempo", settled ? json(tempo) : json(nullptr)}, {"settled", settled}};
    print("measured", path + "  " + shown, fields);
}

void EventLines::moved(const std::string& from, const std::string& to, std::size_t items) {
    print("moved", from + " -> " + to + "  (" + itemsText(items) + ")", {{"from", from}, {"to", to}, {"items", items}});
}

void EventLines::missing(const std::string& path, std::size_t items) {
    print("missing", items == 1 ? path : path + "  (" + itemsText(items) + ")", {{"path", path}, {"items", items}});
}

void EventLines::watching(const std::string& roots, std::size_t folders) {
    print("watching", roots + "  (" + std::to_string(folders) + (folders == 1 ? " folder)" : " folders)"),
          {{"folders", folders}, {"roots", roots}});
}

}  // namespace kadrel
