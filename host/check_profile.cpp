// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/check_profile.h"

#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <toml++/toml.h>

#include "host/content_file.h"
#include "midi/midiplayer.h"

namespace kestrel {

namespace {

// Files over 1 MiB are refused before any parsing.
constexpr size_t PROFILE_MAX_BYTES = 1 << 20;

// toml++ 3.3 tests characters beyond ASCII for being whitespace wherever it looks for the end of a
// key or a value, and for most of U+00A1..U+0499 and four other blocks (curly quotes pasted from a
// word processor among them) that test reaches a branch the library marks unreachable: undefined
// behaviour, found by the fuzzer. So the reader never sees those characters: every character of
// U+0080..U+FFFF except the few it takes as whitespace is handed to it moved to plane 15 (U+F0000
// higher), which it tests safely and takes exactly where it takes the original (in strings and
// comments; an error anywhere else). The name and the reader's messages are moved back.
constexpr uint32_t MOVED = 0xF0000;

bool toml_whitespace(uint32_t c) {
    // These are the characters from U+0080 up that move_for_reader leaves as they are.
    return c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x2060 || c == 0x3000 ||
           c == 0xFEFF;
}

// The well-formed UTF-8 sequence at text[i] (shortest form, no surrogates): its character and length,
// or a length of 0.
size_t utf8_at(const std::string& text, size_t i, uint32_t& c) {
    // Bytes past the end read as 0, which fails every continuation test, so a sequence cut short
    // by the end of the text gives length 0.
    const auto byte = [&](size_t k) { return i + k < text.size() ? (unsigned char)text[i + k] : 0u; };
    const auto follows = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
    const unsigned lead = byte(0);
    // Leads 0xC0 and 0xC1 are left out because they only encode overlong forms, so a two-byte
    // sequence needs no further value check.
    if (lead >= 0xC2 && lead <= 0xDF && follows(1)) {
        c = (lead & 0x1F) << 6 | (byte(1) & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF && follows(1) && follows(2)) {
        c = (lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        // Refuses overlong three-byte forms below U+0800 and the UTF-16 surrogates.
        return c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && follows(1) && follows(2) && follows(3)) {
        c = (lead & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
        // Refuses overlong four-byte forms and values past U+10FFFF.
        return c >= 0x10000 && c <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// Emits two, three or four bytes by value and always ends with the low six bits; callers pass only
// values from 0x80 up. U+00E9 gives C3 A9, and its moved form U+F00E9 gives F3 B0 83 A9.
void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x800) {
        out += (char)(0xC0 | c >> 6);
    } else if (c < 0x10000) {
        out += (char)(0xE0 | c >> 12);
        out += (char)(0x80 | (c >> 6 & 0x3F));
    } else {
        out += (char)(0xF0 | c >> 18);
        out += (char)(0x80 | (c >> 12 & 0x3F));
        out += (char)(0x80 | (c >> 6 & 0x3F));
    }
    out += (char)(0x80 | (c & 0x3F));
}

// The profile as the reader is given it; false when the text itself holds a character of plane 15,
// which could not be told from a moved one.
bool move_for_reader(const std::string& text, std::string& moved) {
    moved.clear();
    // Moving a character adds at most two bytes; the capacity is a starting point and the string
    // still grows as needed.
    moved.reserve(text.size() + text.size() / 2);
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        const size_t length = utf8_at(text, i, c);
        // ASCII, and bytes that are not well-formed UTF-8, pass through one byte at a time
        // unchanged.
        if (length == 0) { // ASCII, or bytes the reader refuses as they stand
            moved += text[i++];
            continue;
        }
        // A character already in the moved range could not be told apart from a moved one on the
        // way back, so the text is refused.
        if (c >= MOVED && c < MOVED + 0x10000)
            return false;
        // Characters from U+10000 up and the whitespace set keep their bytes; every other
        // non-ASCII character moves up by 0xF0000, so U+00E9 goes to the reader as U+F00E9.
        if (c < 0x10000 && !toml_whitespace(c))
            append_utf8(moved, MOVED + c);
        else
            moved.append(text, i, length);
        i += length;
    }
    return true;
}

// Text from the reader with moved characters back in place, written out or escaped as "\U000Fxxxx".
std::string moved_back(const std::string& text) {
    std::string back;
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        const size_t length = utf8_at(text, i, c);
        // A four-byte character in the moved range is turned back into the original character.
        if (length == 4 && c >= MOVED && c < MOVED + 0x10000) {
            append_utf8(back, c - MOVED);
            i += length;
        } else if (text.compare(i, 6, "\\U000F") == 0 && i + 10 <= text.size() &&
                   std::all_of(&text[i + 6], &text[i + 10],
                               [](char h) { return isxdigit((unsigned char)h); })) {
            back += "\\u";
            i += 6;
        } else {
            back += text[i++];
        }
    }
    return back;
}

bool read_integer(const toml::node& node, const std::string& key, int64_t low, int64_t high, int64_t& value,
                  std::string& error) {
    // value_exact takes only an integer node, not a float or a string; both bounds are inclusive.
    const std::optional<int64_t> read = node.value_exact<int64_t>();
    if (!read || *read < low || *read > high) {
        error = key + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    value = *read;
    return true;
}

bool read_names(const toml::node& node, const std::string& key, const std::vector<std::string>& known,
                std::vector<std::string>& names, std::string& error) {
    const toml::array* array = node.as_array();
    std::string list;
    for (const std::string& name : known)
        list += (list.empty() ? "" : ", ") + ("\"" + name + "\"");
    // The message lists every accepted name; an empty array is accepted and clears names, which
    // allowed() then treats as no restriction.
    if (!array) {
        error = key + " must be a list of names from " + list;
        return false;
    }
    names.clear();
    for (const toml::node& element : *array) {
        const std::optional<std::string> name = element.value_exact<std::string>();
        if (!name || std::find(known.begin(), known.end(), *name) == known.end()) {
            error = key + " must be a list of names from " + list;
            return false;
        }
        names.push_back(*name);
    }
    return true;
}

// Fills the one field for key, or returns false with a message lacking the line number, which
// parse_check_profile adds.
bool read_key(const std::string& key, const toml::node& node, CheckProfile& profile, std::string& error) {
    int64_t number = 0;
    if (key == "name") {
        const std::optional<std::string> name = node.value_exact<std::string>();
        if (!name) {
            error = "name must be a string";
            return false;
        }
        // The string came back from the reader with moved characters, so it is moved back before
        // being kept.
        profile.name = moved_back(*name);
    } else if (key == "polyphony") {
        if (!read_integer(node, key, 1, MIDI_VOICES, number, error))
            return false;
        profile.polyphony = (unsigned)number;
    } else if (key == "max_file_bytes") {
        // Capped at UINT32_MAX although the field is 64 bits wide.
        if (!read_integer(node, key, 0, UINT32_MAX, number, error))
            return false;
        profile.max_file_bytes = (uint64_t)number;
    } else if (key == "max_duration_ms" || key == "max_silence_start_ms" || key == "max_silence_end_ms") {
        if (!read_integer(node, key, 0, UINT32_MAX, number, error))
            return false;
        uint32_t& field = key == "max_duration_ms"        ? profile.max_duration_ms
                          : key == "max_silence_start_ms" ? profile.max_silence_start_ms
                                                          : profile.max_silence_end_ms;
        field = (uint32_t)number;
    } else if (key == "codecs") {
        return read_names(node, key, {"MIDI", "SAPI", "QEL", "sound sequence", "ADPCM", "Speex"},
                          profile.codecs, error);
    } else if (key == "midi_variants") {
        return read_names(node, key, {"standard", "blocked", "compressed"}, profile.midi_variants, error);
    } else if (key == "max_clamped_percent") {
        // value<double> also takes an integer, so 5 and 5.0 both mean five percent; the negated
        // range test refuses NaN as well. Stored in parts per million: 0.5 becomes 5000.
        const std::optional<double> percent = node.value<double>();
        if (!percent || !(*percent >= 0 && *percent <= 100)) {
            error = "max_clamped_percent must be a number from 0 to 100";
            return false;
        }
        profile.max_clamped_ppm = (uint32_t)std::lround(*percent * 10000);
    } else if (key == "require_sp_midi") {
        const std::optional<bool> value = node.value_exact<bool>();
        if (!value) {
            error = "require_sp_midi must be true or false";
            return false;
        }
        profile.require_sp_midi = *value;
    } else {
        error = "unknown key '" + key + "'";
        return false;
    }
    return true;
}

} // namespace

bool parse_check_profile(const std::string& text, const std::string& source, CheckProfile& profile,
                         std::string& error) {
    std::string moved;
    // Refused before parsing, since a plane 15 character in the text would be indistinguishable
    // from a moved one.
    if (!move_for_reader(text, moved)) {
        error = source + ": characters of plane 15 (U+F0000..U+FFFFF) are not taken in a profile";
        return false;
    }
    toml::table table;
    try {
        table = toml::parse(moved, source);
    } catch (const toml::parse_error& failure) {
        // The line comes from where the reader stopped; its description is moved back so the user
        // sees their own characters.
        error = source + ":" + std::to_string(failure.source().begin.line) + ": " +
                moved_back(std::string(failure.description()));
        return false;
    }
    CheckProfile read;
    // Keys are read in table order and the first bad one stops the parse with its own line number.
    for (const auto& [key, node] : table) {
        if (!read_key(std::string(key.str()), node, read, error)) {
            error = source + ":" + std::to_string(node.source().begin.line) + ": " + moved_back(error);
            return false;
        }
    }
    // The caller's profile is replaced only when every key was valid; keys absent from the file
    // keep CheckProfile's defaults.
    profile = read;
    return true;
}

bool load_check_profile(const std::string& path, CheckProfile& profile, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes, error))
        return false;
    if (bytes.size() > PROFILE_MAX_BYTES) {
        error = path + ": too large for a profile";
        return false;
    }
    // The bytes are handed over as they are; move_for_reader deals with their encoding.
    return parse_check_profile(std::string(bytes.begin(), bytes.end()), path, profile, error);
}

namespace {

std::string list_of(const std::vector<unsigned>& numbers) {
    std::string text;
    for (size_t i = 0; i < numbers.size(); i++)
        text += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[i]);
    return text;
}

std::string plural(size_t count, const char* one, const char* many) {
    return count == 1 ? one : many;
}

std::string seconds(uint32_t ms) {
    char text[32];
    // Tenths are truncated, not rounded: 1999 ms gives "1.9 s".
    snprintf(text, sizeof(text), "%u.%01u s", ms / 1000, ms % 1000 / 100);
    return text;
}

std::string percent(uint64_t part, uint64_t whole) {
    char text[32];
    // A zero whole gives "0%"; nonzero shares under 0.001% get words instead of an exponent, and
    // others keep three significant digits, 1 of 3 giving "33.3%".
    const double share = whole ? 100.0 * (double)part / (double)whole : 0.0;
    if (share > 0 && share < 0.001)
        return "less than 0.001%";
    snprintf(text, sizeof(text), "%.3g%%", share);
    return text;
}

bool allowed(const std::vector<std::string>& names, const std::string& name) {
    // An empty list allows every name.
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

void judge_check(const CheckProfile& profile, FileCheck& check) {
    std::vector<std::string> failures, warnings;
    if (check.load != "loaded") {
        // Uses the file's own message, when it has one, with the error after it in parentheses.
        std::string reason =
            check.message.empty() ? check.error : "\"" + check.message + "\" (" + check.error + ")";
        if (check.timing_refused)
            reason += "; its slowest tempo needs " + std::to_string(check.slowest_frame_samples) +
                      " mix samples per frame, the player serves at most 100";
        failures.push_back(reason);
    }
    // A file with codec "none" is never checked against the allowed codecs.
    if (check.codec != "none" && !allowed(profile.codecs, check.codec))
        failures.push_back("the " + check.codec + " codec is not allowed");
    if (!check.variant.empty() && !allowed(profile.midi_variants, check.variant))
        failures.push_back("the " + check.variant + " MIDI variant is not allowed");
    // A max_file_bytes of 0 means no size limit.
    if (profile.max_file_bytes && check.size_bytes > profile.max_file_bytes)
        failures.push_back(std::to_string(check.size_bytes) + " bytes, more than the " +
                           std::to_string(profile.max_file_bytes) + " allowed");
    // What the bank cannot sound comes before what that does to the level.
    if (!check.programs_silent.empty())
        warnings.push_back(plural(check.programs_silent.size(), "program ", "programs ") +
                           list_of(check.programs_silent) + " never " +
                           plural(check.programs_silent.size(), "sounds", "sound"));
    if (!check.programs_substituted.empty())
        warnings.push_back(plural(check.programs_substituted.size(), "program ", "programs ") +
                           list_of(check.programs_substituted) +
                           " not in the bank: another instrument plays " +
                           plural(check.programs_substituted.size(), "it", "them"));
    if (!check.drum_notes_missing.empty())
        warnings.push_back(plural(check.drum_notes_missing.size(), "drum note ", "drum notes ") +
                           list_of(check.drum_notes_missing) + " not in the bank's kit");
    if (check.channel16_notes)
        warnings.push_back(std::to_string(check.channel16_notes) + " " +
                           plural(check.channel16_notes, "note", "notes") +
                           " on channel 16 drive the event callback and never sound");
    if (check.tracks_ignored)
        warnings.push_back(std::to_string(check.tracks_ignored) + " " +
                           plural(check.tracks_ignored, "track", "tracks") + " past the 24th never " +
                           plural(check.tracks_ignored, "plays", "play"));
    // Playback measurements exist only for files that loaded, so these checks are skipped
    // otherwise.
    if (check.load == "loaded") {
        // An unfinished file fails as too long to listen to or as still sounding past its end, and
        // only a finished one is held to max_duration_ms.
        if (!check.finished && check.duration_ms > CHECK_MAX_PLAY_MS)
            failures.push_back("states " + seconds(check.duration_ms) +
                               ", longer than the 30 minutes a check listens to");
        else if (!check.finished)
            failures.push_back("still sounding a minute past its stated end of " +
                               seconds(check.duration_ms));
        else if (profile.max_duration_ms && check.played_ms > profile.max_duration_ms)
            failures.push_back("plays " + seconds(check.played_ms) + ", longer than the " +
                               seconds(profile.max_duration_ms) + " allowed");
        // Needing more voices than the profile's polyphony fails, unless SP-MIDI muted channels to
        // cope, in which case it only warns.
        if (check.voices_needed > profile.polyphony) {
            const std::string needs = "needs " + std::to_string(check.voices_needed) +
                                      " voices, the phone has " + std::to_string(profile.polyphony);
            if (check.muted_channels.empty())
                failures.push_back(needs);
            else
                warnings.push_back(needs + ": SP-MIDI mutes " +
                                   plural(check.muted_channels.size(), "channel ", "channels ") +
                                   list_of(check.muted_channels));
        } else if (!check.muted_channels.empty()) {
            warnings.push_back("SP-MIDI mutes " +
                               plural(check.muted_channels.size(), "channel ", "channels ") +
                               list_of(check.muted_channels));
        }
        if (profile.require_sp_midi && check.codec == "MIDI" && check.mip_messages == 0)
            failures.push_back("no SP-MIDI MIP message");
        // Compared in integers as clamped times a million against the limit times the sample
        // count: 50 clamped of 10000 samples against 1000 ppm is 50,000,000 > 10,000,000, so it
        // fails.
        if (check.clamped_samples && check.samples &&
            check.clamped_samples * 1000000 > (uint64_t)profile.max_clamped_ppm * check.samples)
            failures.push_back(percent(check.clamped_samples, check.samples) +
                               " of the samples clamped, more than " +
                               percent(profile.max_clamped_ppm, 1000000));
        else if (check.clamped_samples)
            warnings.push_back(std::to_string(check.clamped_samples) + " " +
                               plural(check.clamped_samples, "sample", "samples") + " clamped (" +
                               percent(check.clamped_samples, check.samples) + ")");
        // A file that never rises above the silence level gets only that warning, and the
        // silence-at-start and silence-at-end checks are skipped for it.
        if (check.samples && check.peak_level <= CHECK_SILENCE_LEVEL)
            warnings.push_back("never sounds");
        else if (profile.max_silence_start_ms && check.silence_start_ms > profile.max_silence_start_ms)
            warnings.push_back(seconds(check.silence_start_ms) + " of silence before the first sound");
        if (check.samples && check.peak_level > CHECK_SILENCE_LEVEL && profile.max_silence_end_ms &&
            check.silence_end_ms > profile.max_silence_end_ms)
            warnings.push_back(seconds(check.silence_end_ms) + " of silence after the last sound");
    }
    // Any failure makes the verdict "fail" and any warning without failures "warn"; reasons list
    // the failures first, then the warnings.
    check.verdict = !failures.empty() ? "fail" : !warnings.empty() ? "warn" : "pass";
    check.reasons = failures;
    check.reasons.insert(check.reasons.end(), warnings.begin(), warnings.end());
}

} // namespace kestrel
