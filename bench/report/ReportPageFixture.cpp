// Writes a library report page for a made-up library of N items, the same page
// `kadrel report` makes, for bench/report/run to open in the browser.
//
// Usage: report_page_fixture N PAGE.html

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "host/cli/output/report/Page.h"

// Exits with 2 on a wrong argument count and with 1 when a PageError stops the page.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: report_page_fixture N PAGE.html\n");
        return 2;
    }
    // Text that is not a number reads as 0, and with 0 or a negative count the loop adds nothing,
    // so the page shows an empty library.
    const long count = std::strtol(argv[1], nullptr, 10);
    using namespace kadrel::report;
    ReportModel model;
    model.database = "/home/someone/.local/share/Norvik/Lorvane/QDAT_1.qdb";
    model.generated = "2026-12-24 12:00:00";
    // The fixed seed makes runs with the same N repeatable. All items share this one sequence, so
    // adding, removing or reordering a draw changes every value after it.
    std::mt19937 random(19);
    std::uniform_int_distribution<int> tempo(73, 145), percent(0, 99);
    // Records and entries of the length kadrel writes for such items.
    model.downloads = {
        {"csv", "Download CSV", "kadrel.csv", "text/csv;charset=utf-8",
         "key,tempo,stored_tempo,settled,hand_set,confidence,last_acquired,last_acquired_iso,artist,title,duration,tag,"
         "file\r\n",
         ""},
        {"m3u", "Download M3U8", "kadrel.m3u8", "audio/x-mpegurl;charset=utf-8", "#EXTM3U\n",
         "file gone or not a path"}};
    for (long n = 0; n < count; ++n) {
        ReportItem i;
        // Twelve tracks an album and ten albums an artist: n = 133 gives artist 1, album 11 % 10 =
        // 1, track 2.
        const long artist = n / 120, album = (n / 12) % 10, track = n % 12 + 1;
        i.path = "/home/someone/Music/Artist " + std::to_string(artist) + "/Album " + std::to_string(album) + "/" +
                 std::to_string(track) + " Song number " + std::to_string(n) + ".flac";
        // About one item in five keeps these and i.name empty, which exercises the fallback to the
        // file name below.
        std::string artistName, title;
        if (percent(random) < 80) {
            artistName = "Artist " + std::to_string(artist);
            title = "Song number " + std::to_string(n);
            i.name = artistName + " \u2013 " + title;
        }
        const int seconds = 120 + percent(random) * 3;
        const bool settled = percent(random) < 93;
        i.settled = settled;
        // An unsettled item has no tempo, so later reads of *i.tempo must stay behind a check.
        if (settled) i.tempo = tempo(random);
        i.tempoText = settled ? std::to_string(static_cast<int>(*i.tempo)) : "not settled";
        // The 0.3 makes the whole conditional a double, so dividing by 130 keeps its fraction.
        // Settled items get 30/130 to 129/130, unsettled ones stay below 30/130.
        i.confidence = (settled ? 30 + percent(random) : percent(random) * 0.3) / 130;
        char confidence[16];
        std::snprintf(confidence, sizeof confidence, "%.2f", *i.confidence);
        i.confidenceText = confidence;
        i.handSet = percent(random) < 3;
        i.missing = percent(random) < 2;
        // The draw comes before the tempo test, so it is used up for unsettled items too.
        if (percent(random) < 30 && i.tempo) {
            i.tag = std::to_string(static_cast<int>(*i.tempo));
            i.tagNumber = *i.tempo;
        }
        // The remainders are single digits, which keeps the text at a fixed width: n = 7 gives day
        // 23, hour 17.
        i.acquired = "2026-12-2" + std::to_string(n % 4) + " 1" + std::to_string(n % 10) + ":00:00";
        // Fields follow the column order of the CSV header above. They are joined without quoting,
        // which works because the generated names hold no commas or quotes.
        const std::string csv = i.path + "," + (settled ? i.tempoText : "") + "," + (settled ? i.tempoText : "-1") +
                                "," + (settled ? "yes" : "no") + "," + (i.handSet ? "yes" : "no") + "," +
                                i.confidenceText + "," + *i.acquired + "," + *i.acquired + "+00:00," + artistName +
                                "," + title + "," + std::to_string(seconds) + ".000," + i.tag.value_or("") + "," +
                                (i.missing ? "missing" : "present") + "\r\n";
        // Stays empty for a missing file, the case the M3U8 download's "file gone" text covers.
        std::optional<std::string> m3u;
        if (!i.missing)
            m3u = "#EXTINF:" + std::to_string(seconds) + "," +
                  (i.name.empty() ? i.path.substr(i.path.rfind('/') + 1) : i.name) + "\n" + i.path + "\n";
        // The ids match those in model.downloads.
        i.exports = {{"csv", csv}, {"m3u", m3u}};
        model.items.push_back(std::move(i));
    }
    try {
        writePage(argv[2], reportPage(model, chartJsScript()));
    } catch (const PageError& e) {
        std::fprintf(stderr, "report_page_fixture: %s\n", e.what());
        return 1;
    }
    return 0;
}
