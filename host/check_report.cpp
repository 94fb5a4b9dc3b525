// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/check_report.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace kestrel {

namespace {

using Json = nlohmann::ordered_json;

// Every field of a record with its JSON key, in the order the JSON lines list them.
template <typename Check, typename Visitor> void visit_fields(Check& c, Visitor&& field) {
    // visit_fields is called with a const record when writing and with a mutable one when reading,
    // so this one list keeps the JSON writer and reader in step. A field left out here is neither
    // written nor read back.
    field("path", c.path);
    field("verdict", c.verdict);
    field("reasons", c.reasons);
    field("size_bytes", c.size_bytes);
    field("load", c.load);
    field("error", c.error);
    field("message", c.message);
    field("codec", c.codec);
    field("variant", c.variant);
    field("duration_ms", c.duration_ms);
    field("played_ms", c.played_ms);
    field("finished", c.finished);
    field("polyphony_limit", c.polyphony_limit);
    field("peak_polyphony", c.peak_polyphony);
    field("peak_polyphony_ms", c.peak_polyphony_ms);
    field("voices_needed", c.voices_needed);
    field("mip_messages", c.mip_messages);
    field("sp_midi_lowered", c.sp_midi_lowered);
    field("lowest_mip", c.lowest_mip);
    field("muted_channels", c.muted_channels);
    field("slowest_tempo", c.slowest_tempo);
    field("fastest_tempo", c.fastest_tempo);
    field("slowest_frame_samples", c.slowest_frame_samples);
    field("timing_refused", c.timing_refused);
    field("tracks_header", c.tracks_header);
    field("tracks_kept", c.tracks_kept);
    field("tracks_ignored", c.tracks_ignored);
    field("programs_substituted", c.programs_substituted);
    field("programs_silent", c.programs_silent);
    field("drum_notes_missing", c.drum_notes_missing);
    field("channel16_notes", c.channel16_notes);
    field("samples", c.samples);
    field("clamped_samples", c.clamped_samples);
    field("peak_level", c.peak_level);
    field("silence_start_ms", c.silence_start_ms);
    field("silence_end_ms", c.silence_end_ms);
    field("curve_step_ms", c.curve_step_ms);
    field("polyphony_curve", c.polyphony_curve);
    field("level_curve", c.level_curve);
    field("clamp_curve", c.clamp_curve);
}

// Only a JSON string is taken; numbers or other types are refused rather than converted, and the
// caller then reports the key as the wrong type.
bool read_value(const Json& json, std::string& value) {
    if (!json.is_string())
        return false;
    value = json.get<std::string>();
    return true;
}

// Only a JSON true or false is taken; 0 and 1 are refused. Being a plain overload, this one wins
// over the Number template for bool fields.
bool read_value(const Json& json, bool& value) {
    if (!json.is_boolean())
        return false;
    value = json.get<bool>();
    return true;
}

// Only non-negative JSON integers are taken, so -1 and 2.5 are both refused. A value above the
// field type's maximum is refused instead of wrapped; for example, 300 for a uint8_t field fails
// here.
template <typename Number> bool read_value(const Json& json, Number& value) {
    if (!json.is_number_unsigned() || json.get<uint64_t>() > std::numeric_limits<Number>::max())
        return false;
    value = json.get<Number>();
    return true;
}

// Elements are read with the same overloads, so an array of strings in a number vector fails on
// its first element. On failure the vector is left partly filled, but check_from_json then
// discards the whole record.
template <typename Element> bool read_value(const Json& json, std::vector<Element>& values) {
    if (!json.is_array())
        return false;
    values.clear();
    for (const Json& element : json) {
        Element value{};
        if (!read_value(element, value))
            return false;
        values.push_back(std::move(value));
    }
    return true;
}

} // namespace

// Keys are set in visit_fields order, and ordered_json keeps that order in the dump, so every line
// lists its fields alike. dump(-1) writes one line with no indentation.
std::string check_to_json(const FileCheck& check) {
    Json json = Json::object();
    visit_fields(check, [&](const char* key, const auto& value) { json[key] = value; });
    // Paths need not be UTF-8: bytes that are not become U+FFFD rather than stopping the output.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Keys that are absent keep FileCheck's defaults, and unknown keys are ignored; only path and
// verdict must be present. The record is filled in a temporary, so check stays untouched when any
// key fails.
bool check_from_json(const std::string& line, FileCheck& check, std::string& error) {
    // With exceptions off, a syntax error gives a discarded value instead of throwing, and the
    // next test catches it.
    const Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        error = "not a JSON object";
        return false;
    }
    if (!json.contains("path") || !json.contains("verdict")) {
        error = "not a check record (no path or verdict)";
        return false;
    }
    FileCheck read;
    bool ok = true;
    // Once ok is false the visitor stops testing, so the error names the first wrongly typed key
    // in field order.
    visit_fields(read, [&](const char* key, auto& value) {
        const auto found = json.find(key);
        if (ok && found != json.end() && !read_value(*found, value)) {
            error = std::string("\"") + key + "\" has a value of the wrong type";
            ok = false;
        }
    });
    // The verdict must be one of the three words the reports rank by; any other string would
    // silently count as a pass.
    if (ok && read.verdict != "pass" && read.verdict != "warn" && read.verdict != "fail") {
        error = "\"verdict\" is none of pass, warn and fail";
        ok = false;
    }
    if (ok)
        check = std::move(read);
    return ok;
}

// Lines are numbered from 1, with blank lines counted but skipped, so messages point at the real
// line. Records are appended to checks, which is not cleared first. On an error, the records read
// before it stay appended.
bool checks_from_jsonl(const std::string& text, const std::string& source, std::vector<FileCheck>& checks,
                       std::string& error) {
    size_t start = 0, number = 0;
    while (start < text.size()) {
        // The last line needs no newline: end falls back to the text's size. After a final
        // newline, start passes the size and the loop ends.
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        number++;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // A line of only spaces, tabs and CRs is skipped. A CR ending a CRLF line is JSON
        // whitespace, so the parser accepts it.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        FileCheck check;
        if (!check_from_json(line, check, error)) {
            error = source + ":" + std::to_string(number) + ": " + error;
            return false;
        }
        checks.push_back(std::move(check));
    }
    return true;
}

// Any verdict other than fail or warn counts as a pass. Records read by check_from_json hold only
// the three words.
CheckTotals check_totals(const std::vector<FileCheck>& checks) {
    CheckTotals totals;
    for (const FileCheck& check : checks) {
        if (check.verdict == "fail")
            totals.fail++;
        else if (check.verdict == "warn")
            totals.warn++;
        else
            totals.pass++;
    }
    return totals;
}

namespace {

// Numbers are separated by single spaces, so a list needs no CSV quoting; for example, {3, 10}
// gives "3 10".
std::string joined(const std::vector<unsigned>& numbers) {
    std::string text;
    for (unsigned n : numbers)
        text += (text.empty() ? "" : " ") + std::to_string(n);
    return text;
}

std::string joined(const std::vector<std::string>& texts, const char* separator) {
    std::string text;
    for (const std::string& t : texts)
        text += (text.empty() ? "" : separator) + t;
    return text;
}

// A field is quoted only when it holds a comma, quote, CR or LF, with inner quotes doubled as CSV
// requires; for example, a"b,c becomes "a""b,c".
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string format(const char* pattern, double value) {
    char text[64];
    // snprintf truncates anything past 63 characters, and the patterns used here print short
    // numbers.
    snprintf(text, sizeof(text), pattern, value);
    return text;
}

// Peak level in dB of the half 16-bit range the output is limited to.
std::string level_db(unsigned level) {
    // Zero has no logarithm, so it is shown as -inf. Otherwise the result is 20·log10 of the
    // level's share of full scale: full scale gives 0.0 and half of it gives -6.0.
    if (level == 0)
        return "-inf";
    return format("%.1f", 20 * std::log10((double)level / ENGINE_FULL_SCALE));
}

std::string seconds_text(uint32_t ms) {
    return format("%.1f", ms / 1000.0);
}

// With tempo in microseconds per beat, 600000000 / tempo is tenths of a bpm, and +5 then /10
// rounds to whole bpm: 500000 gives 1200, then 1205, then 120. A tempo of zero gives an empty
// text.
std::string bpm(uint32_t tempo) {
    return tempo ? std::to_string((600000000u / tempo + 5) / 10) : "";
}

// A slowest tempo of zero means no tempo was seen, and the cell stays empty. An unchanged tempo
// shows one figure instead of a range such as "120-120".
std::string tempo_range(const FileCheck& c) {
    if (!c.slowest_tempo)
        return "";
    if (c.slowest_tempo == c.fastest_tempo)
        return bpm(c.slowest_tempo);
    return bpm(c.slowest_tempo) + "-" + bpm(c.fastest_tempo);
}

} // namespace

std::string checks_to_csv(const std::vector<FileCheck>& checks) {
    // The header's column order must match the fields vector below one for one. Rows end in CRLF
    // as CSV expects.
    std::string csv = "path,verdict,codec,variant,size_bytes,load,message,duration_ms,played_ms,finished,"
                      "polyphony_limit,peak_polyphony,peak_polyphony_ms,voices_needed,mip_messages,"
                      "sp_midi_lowered,lowest_mip,muted_channels,slowest_bpm,fastest_bpm,timing_refused,"
                      "tracks_header,tracks_kept,tracks_ignored,programs_substituted,programs_silent,"
                      "drum_notes_missing,channel16_notes,samples,clamped_samples,peak_level,silence_start_"
                      "ms,silence_end_ms,"
                      "reasons\r\n";
    for (const FileCheck& c : checks) {
        // Only the free-text fields go through csv_field. The reasons are joined with "; ", so
        // they fit one cell.
        const std::vector<std::string> fields = {
            csv_field(c.path),
            c.verdict,
            csv_field(c.codec),
            c.variant,
            std::to_string(c.size_bytes),
            c.load,
            csv_field(c.message),
            std::to_string(c.duration_ms),
            std::to_string(c.played_ms),
            c.finished ? "yes" : "no",
            std::to_string(c.polyphony_limit),
            std::to_string(c.peak_polyphony),
            std::to_string(c.peak_polyphony_ms),
            std::to_string(c.voices_needed),
            std::to_string(c.mip_messages),
            c.sp_midi_lowered ? "yes" : "no",
            std::to_string(c.lowest_mip),
            joined(c.muted_channels),
            bpm(c.slowest_tempo),
            bpm(c.fastest_tempo),
            c.timing_refused ? "yes" : "no",
            std::to_string(c.tracks_header),
            std::to_string(c.tracks_kept),
            std::to_string(c.tracks_ignored),
            joined(c.programs_substituted),
            joined(c.programs_silent),
            joined(c.drum_notes_missing),
            std::to_string(c.channel16_notes),
            std::to_string(c.samples),
            std::to_string(c.clamped_samples),
            std::to_string(c.peak_level),
            std::to_string(c.silence_start_ms),
            std::to_string(c.silence_end_ms),
            csv_field(joined(c.reasons, "; ")),
        };
        csv += joined(fields, ",") + "\r\n";
    }
    return csv;
}

namespace {

// "file" is singular for exactly one record; the skipped count is shown only when non-zero.
std::string totals_line(const std::vector<FileCheck>& checks, size_t skipped) {
    const CheckTotals totals = check_totals(checks);
    std::string line = std::to_string(checks.size()) + (checks.size() == 1 ? " file: " : " files: ") +
                       std::to_string(totals.pass) + " pass, " + std::to_string(totals.warn) + " warn, " +
                       std::to_string(totals.fail) + " fail";
    if (skipped)
        line += "; " + std::to_string(skipped) + " skipped (no codec recognises them)";
    return line;
}

// The figures of a file in a few words: codec, length, voices, level.
std::string figures(const FileCheck& c) {
    // A file that did not load has no figures, so only its load state is shown, prefixed by the
    // codec unless the codec is "none".
    if (c.load != "loaded")
        return c.codec == "none" ? c.load : c.codec + ", " + c.load;
    std::string text = c.codec;
    if (!c.variant.empty())
        text += " " + c.variant;
    text += ", " + seconds_text(c.played_ms) + " s";
    // The voice count appears only when a polyphony limit was set. A limit of zero marks content
    // without voices.
    if (c.polyphony_limit)
        text += ", " + std::to_string(c.voices_needed) + " voices";
    text += ", peak " + level_db(c.peak_level) + " dB";
    return text;
}

} // namespace

// The verdict is upper-cased and each reason is indented six spaces under its file, in the order
// the checks are given.
std::string checks_to_text(const std::vector<FileCheck>& checks, size_t skipped) {
    std::string text;
    for (const FileCheck& c : checks) {
        std::string verdict = c.verdict;
        std::transform(verdict.begin(), verdict.end(), verdict.begin(), ::toupper);
        text += verdict + "  " + c.path + "  (" + figures(c) + ")\n";
        for (const std::string& reason : c.reasons)
            text += "      " + reason + "\n";
    }
    return text + totals_line(checks, skipped) + "\n";
}

namespace {

// Each byte is read as unsigned char, so bytes from 0x80 up pass through unchanged and the
// control-character test sees only 0 to 0x1F. CR is among the replaced characters; tab and newline
// are kept.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Control characters have no place in XML text: shown as a replacement mark.
            if (c < 0x20 && c != '\t' && c != '\n')
                out += "&#xFFFD;";
            else
                out += (char)c;
        }
    }
    return out;
}

// Text that is valid UTF-8 (other bytes become U+FFFD), as JSON writes it, for the page.
std::string utf8(const std::string& text) {
    // Dumping with the replace handler turns invalid bytes into U+FFFD. Parsing that valid JSON
    // back yields the repaired string.
    const std::string json = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    return Json::parse(json).get<std::string>();
}

constexpr int PICTURE_WIDTH = 240;
constexpr int PICTURE_HEIGHT = 60;
constexpr int PLOT_TOP = 15; // the caption sits above the plotted area
constexpr int PLOT_BOTTOM = PICTURE_HEIGHT - 2;

// The height in the picture of value on a scale from 0 to top.
double plot_y(double value, double top) {
    // Zero maps to PLOT_BOTTOM and top to PLOT_TOP, and values above top are held at PLOT_TOP. For
    // example, with top 10, a value of 5 gives 58 - 43 × 0.5 = 36.5.
    return PLOT_BOTTOM - (PLOT_BOTTOM - PLOT_TOP) * std::min(1.0, value / top);
}

std::string coordinate(double value) {
    return format("%.1f", value);
}

// A polyline of the values scaled to top (drawn from the bottom), one point per value.
std::string polyline(const std::vector<unsigned>& values, double top, const char* css_class) {
    // An empty curve or a non-positive scale draws nothing, which also avoids dividing by zero in
    // plot_y.
    if (values.empty() || top <= 0)
        return "";
    std::string points;
    // Points span the full width from 0 to PICTURE_WIDTH: with 5 values, the step is 60 and x runs
    // 0, 60, 120, 180, 240. A single value has no step and is placed in the middle.
    const double step = values.size() > 1 ? (double)PICTURE_WIDTH / (double)(values.size() - 1) : 0;
    for (size_t i = 0; i < values.size(); i++) {
        const double x = values.size() > 1 ? (double)i * step : PICTURE_WIDTH / 2.0;
        const double y = plot_y(values[i], top);
        points += (i ? " " : "") + coordinate(x) + "," + coordinate(y);
    }
    return "<polyline class=\"" + std::string(css_class) + "\" points=\"" + points + "\"/>";
}

// The title element gives the picture its accessible name and hover text; the frame is inset half
// a unit so its one-unit stroke is drawn whole.
std::string picture_open(const std::string& title) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(PICTURE_WIDTH) +
           "\" height=\"" + std::to_string(PICTURE_HEIGHT) + "\" viewBox=\"0 0 " +
           std::to_string(PICTURE_WIDTH) + " " + std::to_string(PICTURE_HEIGHT) + "\" role=\"img\"><title>" +
           escaped(title) + "</title><rect class=\"frame\" x=\"0.5\" y=\"0.5\" width=\"" +
           std::to_string(PICTURE_WIDTH - 1) + "\" height=\"" + std::to_string(PICTURE_HEIGHT - 1) + "\"/>";
}

// A small caption in the picture's top left corner.
std::string label(const std::string& text) {
    return "<text x=\"4\" y=\"11\">" + escaped(text) + "</text>";
}

// Voices over time against the polyphony limit (dashed; red where the content needs more).
std::string polyphony_picture(const FileCheck& c) {
    if (c.polyphony_curve.empty())
        return "";
    // The scale top is the larger of the limit and the curve's highest point, and at least 1. This
    // keeps both on the picture and never divides by zero.
    const unsigned most = *std::max_element(c.polyphony_curve.begin(), c.polyphony_curve.end());
    const double top = std::max<double>({(double)c.polyphony_limit, (double)most, 1.0});
    const double limit_y = plot_y(c.polyphony_limit, top);
    std::string svg =
        picture_open("voices over time: peak " + std::to_string(c.peak_polyphony) + " at " +
                     seconds_text(c.peak_polyphony_ms) + " s, limit " + std::to_string(c.polyphony_limit));
    // The line turns red through the "over" class when voices_needed exceeds the limit, not when
    // the plotted curve does.
    svg += "<line class=\"" + std::string(c.voices_needed > c.polyphony_limit ? "limit over" : "limit") +
           "\" x1=\"0\" x2=\"" + std::to_string(PICTURE_WIDTH) + "\" y1=\"" + coordinate(limit_y) +
           "\" y2=\"" + coordinate(limit_y) + "\"/>";
    svg += polyline(c.polyphony_curve, top, "voices");
    svg += label("voices, peak " + std::to_string(c.peak_polyphony) + " of " +
                 std::to_string(c.polyphony_limit));
    return svg + "</svg>";
}

// Peak level over time on the half 16-bit range, with clamped stretches marked in red.
std::string level_picture(const FileCheck& c) {
    if (c.level_curve.empty())
        return "";
    std::string svg = picture_open("level over time: peak " + level_db(c.peak_level) + " dB, " +
                                   std::to_string(c.clamped_samples) + " samples clamped");
    // On a dB scale from -60 dB (the silence level) to the output limit, as levels are heard.
    std::vector<unsigned> db;
    // Each level becomes tenths of a dB above -60 dB: 600 + 200·log10 equals 10 × (60 + dB). So -6
    // dB gives 540 and full scale gives 600. Levels at or below the silence level become 0, at the
    // bottom.
    for (unsigned level : c.level_curve)
        db.push_back(level > CHECK_SILENCE_LEVEL
                         ? (unsigned)std::lround(600 + 200 * std::log10((double)level / ENGINE_FULL_SCALE))
                         : 0);
    svg += polyline(db, 600, "level");
    svg += label("level, peak " + level_db(c.peak_level) + " dB");
    // Each clamp entry gets an equal slice of the width. Marks are at least 2 units wide so that a
    // single step stays visible on a long curve.
    const double width = (double)PICTURE_WIDTH / (double)c.clamp_curve.size();
    for (size_t i = 0; i < c.clamp_curve.size(); i++) {
        if (c.clamp_curve[i])
            svg += "<rect class=\"clamp\" x=\"" + coordinate((double)i * width) + "\" y=\"" +
                   std::to_string(PLOT_TOP) + "\" width=\"" + coordinate(std::max(width, 2.0)) +
                   "\" height=\"" + std::to_string(PLOT_BOTTOM - PLOT_TOP) + "\"/>";
    }
    return svg + "</svg>";
}

// A table cell with a sort key (numbers sort as numbers).
std::string cell(const std::string& shown, const std::string& key, const char* css_class = nullptr) {
    std::string td = "<td";
    if (css_class)
        td += " class=\"" + std::string(css_class) + "\"";
    return td + " data-key=\"" + escaped(key) + "\">" + shown + "</td>";
}

// The shown text is escaped, and the key is the raw number, so sorting compares values even when
// the shown text is formatted or empty.
std::string number_cell(uint64_t value, const std::string& shown) {
    return cell(escaped(shown), std::to_string(value), "num");
}

const char PAGE_STYLE[] = R"(
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; background: #fff; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
.summary span { display: inline-block; padding: .2em .7em; margin-right: .5em; border-radius: .8em; font-weight: bold; }
table { border-collapse: collapse; margin-top: 1em; }
th { background: #eee; cursor: pointer; text-align: left; position: sticky; top: 0; user-select: none; }
th.sorted-up::after { content: " \25B2"; } th.sorted-down::after { content: " \25BC"; }
th, td { padding: .3em .6em; border-bottom: 1px solid #ddd; vertical-align: top; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
td.path { max-width: 22em; word-break: break-all; }
td.reasons { max-width: 26em; font-size: .9em; }
td.reasons div + div { margin-top: .2em; }
.pass { background: #d8f0d8; color: #185c18; } .warn { background: #fbeec2; color: #6b4a00; }
.fail { background: #f8d4d4; color: #8a1212; }
td.verdict { font-weight: bold; text-transform: uppercase; }
svg { display: block; margin-bottom: 2px; }
svg .frame { fill: #fafafa; stroke: #ccc; }
svg .voices { fill: none; stroke: #2b6cb0; stroke-width: 1.5; }
svg .level { fill: none; stroke: #2f855a; stroke-width: 1.2; }
svg .limit { stroke: #666; stroke-dasharray: 4 3; } svg .limit.over { stroke: #c53030; }
svg .clamp { fill: #e53e3e; fill-opacity: .55; }
svg text { font: 9px sans-serif; fill: #555; }
.legend { color: #555; font-size: .9em; }
)";

// Sorting: a click on a heading sorts by that column's keys, numerically when both are numbers.
const char PAGE_SCRIPT[] = R"(/*<![CDATA[*/
document.querySelectorAll('th').forEach(function (th, column) {
  th.addEventListener('click', function () {
    var body = document.querySelector('tbody');
    var rows = Array.prototype.slice.call(body.rows);
    var up = !th.classList.contains('sorted-up');
    document.querySelectorAll('th').forEach(function (h) { h.classList.remove('sorted-up', 'sorted-down'); });
    th.classList.add(up ? 'sorted-up' : 'sorted-down');
    rows.sort(function (a, b) {
      var x = a.cells[column].getAttribute('data-key'), y = b.cells[column].getAttribute('data-key');
      var nx = parseFloat(x), ny = parseFloat(y);
      var order = (isNaN(nx) || isNaN(ny)) ? x.localeCompare(y) : nx - ny;
      return up ? order : -order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
  });
});
/*]]>*/)";

// Higher ranks sort first in by_verdict, and the rank is also the verdict column's sort key. Any
// verdict other than fail or warn ranks as a pass.
int rank(const std::string& verdict) {
    return verdict == "fail" ? 2 : verdict == "warn" ? 1 : 0;
}

// Failures first, then warnings, then passes; by path within each.
std::vector<FileCheck> by_verdict(std::vector<FileCheck> checks) {
    // The checks are taken by value, so the caller's order is kept. stable_sort leaves records
    // with equal verdict and path in their given order.
    std::stable_sort(checks.begin(), checks.end(), [](const FileCheck& a, const FileCheck& b) {
        return rank(a.verdict) != rank(b.verdict) ? rank(a.verdict) > rank(b.verdict) : a.path < b.path;
    });
    return checks;
}

// The folder every path lies in, with its trailing slash ("" when there is none).
std::string common_folder(const std::vector<FileCheck>& checks) {
    // The common prefix shrinks file by file, then is cut back to its last slash. For example,
    // "a/b/x.mid" and "a/bc/y.mid" share "a/b", which gives "a/". A single file yields its own
    // folder.
    if (checks.empty())
        return "";
    std::string prefix = checks[0].path;
    for (const FileCheck& c : checks) {
        size_t n = 0;
        while (n < prefix.size() && n < c.path.size() && prefix[n] == c.path[n])
            n++;
        prefix.resize(n);
    }
    const size_t slash = prefix.rfind('/');
    return slash == std::string::npos ? "" : prefix.substr(0, slash + 1);
}

} // namespace

std::string checks_to_html(const std::vector<FileCheck>& checks, const std::string& profile_name,
                           size_t skipped) {
    const CheckTotals totals = check_totals(checks);
    // The verdict counts come before the rows. The profile name is repaired to UTF-8 before
    // escaping, since the page declares utf-8.
    std::string html = "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
                       "<meta charset=\"utf-8\"/>\n<title>Content check: " +
                       escaped(utf8(profile_name)) + "</title>\n<style>" + PAGE_STYLE +
                       "</style>\n</head>\n<body>\n";
    html += "<h1>Content check against " + escaped(utf8(profile_name)) + "</h1>\n";
    html += "<p class=\"summary\"><span class=\"pass\">" + std::to_string(totals.pass) +
            " pass</span><span class=\"warn\">" + std::to_string(totals.warn) +
            " warn</span><span class=\"fail\">" + std::to_string(totals.fail) + " fail</span>" +
            std::to_string(checks.size()) + " files";
    if (skipped)
        html += ", " + std::to_string(skipped) + " skipped (no codec recognises them)";
    const std::string folder = common_folder(checks);
    if (!folder.empty())
        html += "; files under " + escaped(utf8(folder));
    html +=
        "</p>\n<p class=\"legend\">Pictures: voices over time against the polyphony limit (dashed line, "
        "red when the content needs more); peak level over time from -60 dB to the output limit, red marks "
        "where samples were clamped. Failures first; click a heading to sort.</p>\n";
    html +=
        "<table>\n<thead><tr><th>Verdict</th><th>File</th><th>Codec</th><th>Size</th><th>Length s</th>"
        "<th>Voices</th><th>SP-MIDI</th><th>Clamped</th><th>Peak dB</th><th>Tempo bpm</th><th>Reasons</th>"
        "<th>Pictures</th></tr></thead>\n<tbody>\n";
    // Rows follow by_verdict's order; the page script can reorder them later.
    for (const FileCheck& c : by_verdict(checks)) {
        const int verdict_rank = rank(c.verdict);
        html += "<tr>";
        html += cell(escaped(c.verdict), std::to_string(verdict_rank), ("verdict " + c.verdict).c_str());
        // The common folder is cut from the raw bytes before the UTF-8 repair, so the cut always
        // falls where the prefix ended.
        const std::string path = utf8(c.path.substr(folder.size()));
        html += cell(escaped(path), path, "path");
        const std::string codec = c.codec + (c.variant.empty() ? "" : " " + c.variant);
        html += cell(escaped(codec), codec);
        html += number_cell(c.size_bytes, std::to_string(c.size_bytes));
        // An unloaded file shows an empty length, but its played_ms still serves as the sort key.
        html += number_cell(c.played_ms, c.load == "loaded" ? seconds_text(c.played_ms) : "");
        html += number_cell(c.voices_needed, c.polyphony_limit ? std::to_string(c.voices_needed) + " / " +
                                                                     std::to_string(c.polyphony_limit)
                                                               : "");
        std::string sp_midi;
        // The SP-MIDI cell is empty when no MIP message was seen. It shows "yes" or the channels
        // muted.
        if (c.mip_messages)
            sp_midi = c.muted_channels.empty() ? "yes" : "mutes " + joined(c.muted_channels);
        html += cell(escaped(sp_midi), sp_midi);
        html += number_cell(c.clamped_samples, std::to_string(c.clamped_samples));
        const std::string db = level_db(c.peak_level);
        // A zero peak shows -inf, which parseFloat cannot read. Its key is therefore -200, so
        // silent files sort below any real level.
        html += cell(c.load == "loaded" ? db : "", c.peak_level ? db : "-200", "num");
        // The key is whole beats per minute of the slowest tempo, and 0 when there is none, so the
        // column sorts by speed.
        html += cell(escaped(tempo_range(c)),
                     std::to_string(c.slowest_tempo ? 60000000 / c.slowest_tempo : 0), "num");
        std::string reasons;
        for (const std::string& reason : c.reasons)
            reasons += "<div>" + escaped(utf8(reason)) + "</div>";
        // The reasons cell sorts by how many reasons a file has, and the pictures cell by peak
        // level.
        html += cell(reasons, std::to_string(c.reasons.size()), "reasons");
        html += cell(polyphony_picture(c) + level_picture(c), std::to_string(c.peak_level));
        html += "</tr>\n";
    }
    html += "</tbody>\n</table>\n<script>" + std::string(PAGE_SCRIPT) + "</script>\n</body>\n</html>\n";
    return html;
}

} // namespace kestrel
