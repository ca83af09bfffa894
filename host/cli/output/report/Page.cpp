#include "host/cli/output/report/Page.h"

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "host/cli/output/JsonText.h"
#include "host/cli/output/report/PageTemplates.h"

#ifndef KADREL_CHART_JS_FILE
#define KADREL_CHART_JS_FILE "/usr/share/javascript/chart.js/chart.min.js"
#endif

using nlohmann::json;

namespace kadrel::report {

namespace {

constexpr const char* kChartNotice = R"(/*
 * Chart.js, as installed by the libjs-chart.js package, inlined unchanged below.
 * Copyright (c) Chart.js Contributors. Released under the MIT License:
 *
 * Permission is hereby granted, free of charge, to any person obtaining a copy
 * of this software and associated documentation files (the "Software"), to deal
 * in the Software without restriction, including without limitation the rights
 * to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
 * copies of the Software, and to permit persons to whom the Software is
 * furnished to do so, subject to the following conditions:
 *
 * The above copyright notice and this permission notice shall be included in
 * all copies or substantial portions of the Software.
 *
 * THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
 * IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
 * FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
 * AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
 * LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
 * OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
 * SOFTWARE.
 */
)";

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The template with each @NAME@ placeholder replaced by its text. Only the
// template is searched, never the text put in, so data that happens to look like a
// placeholder stays as it is. A placeholder the template lacks is a build fault.
std::string fill(const std::string& page, const std::map<std::string, const std::string*>& parts) {
    std::string out;
    std::size_t room = page.size();
    for (const auto& part : parts) room += part.second->size();
    out.reserve(room);  // the data of a large library is tens of megabytes: grown once
    std::size_t at = 0;
    std::size_t used = 0;
    while (true) {
        std::size_t next = std::string::npos;
        const std::string* text = nullptr;
        std::size_t nameSize = 0;
        for (const auto& [name, value] : parts) {
            const std::size_t p = page.find("@" + name + "@", at);
            if (p < next) {
                next = p;
                text = value;
                nameSize = name.size() + 2;
            }
        }
        if (next == std::string::npos) break;
        out.append(page, at, next - at);
        out += *text;
        at = next + nameSize;
        ++used;
    }
    out.append(page, at, std::string::npos);
    if (used != parts.size()) throw PageError("the page template does not match this program");
    return out;
}

}  // namespace

std::string chartJsPath() {
    const char* chosen = std::getenv("KADREL_CHART_JS");
    return chosen != nullptr && *chosen != 0 ? chosen : KADREL_CHART_JS_FILE;
}

std::string chartJsScript() {
    const std::string path = chartJsPath();
    std::ifstream in(path, std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    if (!in || source.str().empty())
        throw PageError("cannot read Chart.js from " + path +
                        " (install the libjs-chart.js package, or name the file in KADREL_CHART_JS)");
    const std::string text = source.str();
    // Inside a <script> element these would end it or change how it is read.
    const std::string low = lowered(text);
    if (low.find("</script") != std::string::npos || low.find("<!--") != std::string::npos)
        throw PageError(path + " cannot be put inside a page: it holds \"</script\" or \"<!--\"");
    return std::string(kChartNotice) + text;
}

namespace {

// JSON text made safe inside a <script> element.
std::string scriptSafe(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Outside strings JSON has none of these, so escaping every one is exact.
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

// A value's JSON text; a field that is empty is null.
template <typename T>
std::string valueText(const std::optional<T>& v) {
    return v ? jsonText(json(*v)) : std::string("null");
}
template <typename T>
std::string valueText(const T& v) {
    return jsonText(json(v));
}

// An item's entries in the downloads, as the JSON object toJson makes of them (its keys
// in the order a JSON object keeps them).
std::string exportsText(const std::vector<std::pair<std::string, std::optional<std::string>>>& exports) {
    using Export = std::pair<std::string, std::optional<std::string>>;
    const Export* sorted[8];
    if (exports.size() > std::size(sorted)) {
        json object = json::object();
        for (const Export& e : exports) object[e.first] = e.second ? json(*e.second) : json(nullptr);
        return jsonText(object);
    }
    // In name order, by insertion: there are a handful.
    std::size_t n = 0;
    for (const Export& e : exports) {
        std::size_t at = n++;
        for (; at > 0 && e.first < sorted[at - 1]->first; --at) sorted[at] = sorted[at - 1];
        sorted[at] = &e;
    }
    std::string out = "{";
    std::size_t size = 2;
    for (const Export& e : exports)
        size += e.first.size() + (e.second ? e.second->size() + e.second->size() / 8 : 4) + 8;
    out.reserve(size);
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) out += ',';
        // The names are kadrel's own (csv, m3u): plain letters, as they stand in JSON.
        out += '"';
        out += sorted[k]->first;
        out += "\":";
        out += valueText(sorted[k]->second);
    }
    out += '}';
    return out;
}

// Whether every text of the item prints as it is (no "…Bytes" companion, JsonText.h).
bool plainTexts(const ReportItem& i) {
    const auto plain = [](const std::string& text) {
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) return json_text_detail::writesAsIs(text);
        return true;
    };
    for (const auto& [format, entry] : i.exports)
        if (entry && !plain(*entry)) return false;
    return plain(i.path) && plain(i.name) && plain(i.tempoText) && plain(i.confidenceText) &&
           plain(i.tag.value_or("")) && plain(i.acquired.value_or(""));
}

// One item's JSON text as jsonText(toJson(item)) gives it, its keys in the order a JSON
// object keeps them, made field by field: building an object per item cost more than
// the rest of its row. An item with a text that is not UTF-8 takes the object's way,
// which adds the exact forms.
std::string itemText(const ReportItem& i) {
    if (!plainTexts(i)) return jsonText(toJson(i));
    const std::pair<const char*, std::string> fields[] = {{"acquired", valueText(i.acquired)},
                                                          {"alternative", valueText(i.alternative)},
                                                          {"alternativeRatio", valueText(i.alternativeRatio)},
                                                          {"confidence", valueText(i.confidence)},
                                                          {"confidenceText", valueText(i.confidenceText)},
                                                          {"confirmed", valueText(i.confirmed)},
                                                          {"exports", exportsText(i.exports)},
                                                          {"handSet", valueText(i.handSet)},
                                                          {"missing", valueText(i.missing)},
                                                          {"name", valueText(i.name)},
                                                          {"path", valueText(i.path)},
                                                          {"settled", valueText(i.settled)},
                                                          {"tag", valueText(i.tag)},
                                                          {"tagNumber", valueText(i.tagNumber)},
                                                          {"tempo", valueText(i.tempo)},
                                                          {"tempoText", valueText(i.tempoText)},
                                                          {"tentative", valueText(i.tentative)}};
    std::size_t size = 2;
    for (const auto& [key, value] : fields) size += std::strlen(key) + value.size() + 4;
    std::string out;
    out.reserve(size);
    out += '{';
    for (const auto& [key, value] : fields) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += key;
        out += "\":";
        out += value;
    }
    out += '}';
    return out;
}

}  // namespace

std::string scriptJson(const json& value) { return scriptSafe(jsonText(value)); }

json toJson(const ReportItem& i) {
    auto opt = [](const auto& v) { return v ? json(*v) : json(nullptr); };
    json exports = json::object();
    for (const auto& [format, entry] : i.exports) exports[format] = opt(entry);
    return {{"path", i.path},
            {"name", i.name},
            {"tempo", opt(i.tempo)},
            {"tempoText", i.tempoText},
            {"confidence", opt(i.confidence)},
            {"confidenceText", i.confidenceText},
            {"settled", opt(i.settled)},
            {"handSet", i.handSet},
            {"missing", i.missing},
            {"alternative", opt(i.alternative)},
            {"alternativeRatio", opt(i.alternativeRatio)},
            {"tentative", i.tentative},
            {"confirmed", i.confirmed},
            {"tag", opt(i.tag)},
            {"tagNumber", opt(i.tagNumber)},
            {"acquired", opt(i.acquired)},
            {"exports", exports}};
}

namespace {

// The page's data: the text scriptJson gives for the whole object (its keys in the order
// a JSON object keeps them), made item by item, since one JSON value of a whole library
// takes many times the memory of its text.
std::string dataScript(const ReportModel& model) {
    const json range = model.range
                           ? json{{"low", model.range->low}, {"high", model.range->high}, {"text", model.range->text}}
                           : json(nullptr);
    const LibrarySummary& s = model.summary;
    const json bins = {{"counts", s.bins}, {"low", s.binLow}};
    const json counts = {{"handSet", s.handSet},
                         {"items", s.items},
                         {"missing", s.missing},
                         {"unsettled", s.unsettled},
                         {"withTempo", s.withTempo}};
    json downloads = json::array();
    for (const ReportDownload& d : model.downloads)
        downloads.push_back({{"fileName", d.fileName},
                             {"header", d.header},
                             {"label", d.label},
                             {"leftOutWhy", d.leftOutWhy},
                             {"mediaType", d.mediaType},
                             {"name", d.name}});
    std::string out = "{\"bins\":" + scriptJson(bins) + ",\"counts\":" + scriptJson(counts) +
                      ",\"database\":" + scriptJson(model.database) + ",\"downloads\":" + scriptJson(downloads) +
                      ",\"generated\":" + scriptJson(model.generated) + ",\"items\":[";
    for (std::size_t n = 0; n < model.items.size(); ++n) {
        if (n > 0) out += ',';
        out += scriptSafe(itemText(model.items[n]));
    }
    return out + "],\"range\":" + scriptJson(range) + "}";
}

}  // namespace

std::string reportPage(const ReportModel& model, const std::string& chartScript) {
    const std::string dataText = dataScript(model);
    const std::string rows = RowsScript;
    return fill(ReportPageTemplate,
                {{"KADREL_DATA", &dataText}, {"KADREL_CHART_JS", &chartScript}, {"KADREL_COMMON_JS", &rows}});
}

std::string plotPage(const json& analysis, double threshold, const std::string& chartScript) {
    json data = analysis;
    data["threshold"] = threshold;
    if (!data.contains("estimates")) data["estimates"] = json::array();
    const std::string dataText = scriptJson(data);
    const std::string common = RowsScript;
    return fill(PlotPageTemplate,
                {{"KADREL_DATA", &dataText}, {"KADREL_CHART_JS", &chartScript}, {"KADREL_COMMON_JS", &common}});
}

void writePage(const std::string& path, const std::string& html) {
    if (path == "-") {
        if (std::fwrite(html.data(), 1, html.size(), stdout) != html.size() || std::fflush(stdout) != 0)
            throw PageError(std::string("cannot write the page to standard output: ") + std::strerror(errno));
        return;
    }
    const std::string temporary = path + ".kadrel-" + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw PageError("cannot write " + path + ": " + std::strerror(errno));
    std::size_t done = 0;
    int error = 0;
    while (done < html.size()) {
        const ssize_t n = ::write(fd, html.data() + done, html.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw PageError("cannot write " + path + ": " + std::strerror(error));
    }
}

}  // namespace kadrel::report
