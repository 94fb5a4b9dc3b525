// The reports of content checks (the HTML page read back with libxml2's parser, CSV and text)
// and the pool of worker processes that runs checks in parallel.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <signal.h>
#include <sys/wait.h>

#include "host/check_report.h"
#include "host/worker_pool.h"

using kestrel::FileCheck;

namespace {

// Three files as a check records them: one that passes with curves, one that warns about
// clamping with a path full of characters that need escaping, one refused.
std::vector<FileCheck> sample_checks() {
    // The passing record feeds the text line checked in TextAndCsv: 2000 ms prints as "2.0 s", and
    // a peak_level of 9000 against 16384 gives 20·log10(9000/16384) ≈ -5.2 dB.
    FileCheck pass;
    pass.path = "tones/a.mid";
    pass.verdict = "pass";
    pass.codec = "MIDI";
    pass.variant = "standard";
    pass.size_bytes = 1200;
    pass.played_ms = pass.duration_ms = 2000;
    pass.polyphony_limit = 64;
    pass.peak_polyphony = pass.voices_needed = 5;
    pass.slowest_tempo = pass.fastest_tempo = 500000;
    pass.samples = 80000;
    pass.peak_level = 9000;
    pass.curve_step_ms = 50;
    pass.polyphony_curve = {1, 3, 5, 2, 0};
    pass.level_curve = {100, 4000, 9000, 3000, 0};
    pass.clamp_curve = {0, 0, 0, 0, 0};

    // Copying pass keeps codec, variant and size, so this record's CSV row reads
    // "warn,MIDI,standard,1200".
    FileCheck warn = pass;
    // The markup characters must read back unchanged after parsing, while the control byte 0x01
    // and the lone 0xff byte, which XML cannot carry, are expected as U+FFFD in the page but raw
    // in the CSV.
    warn.path = "tones/<b> & \"c\" 'd' \x01 \xff.mid";
    warn.verdict = "warn";
    warn.reasons = {"3 samples clamped (0.004%) <here>"};
    warn.clamped_samples = 3;
    warn.peak_level = 16384;
    // A single nonzero point, so the page holds exactly one clamp rectangle.
    warn.clamp_curve = {0, 3, 0, 0, 0};
    warn.mip_messages = 1;
    // Joined with spaces in the CSV, as ",2 5,".
    warn.muted_channels = {2, 5};

    // No curves and load "refused": the page draws no picture for it, and the text line reads
    // "(MIDI, refused)".
    FileCheck fail;
    fail.path = "tones/c.mid";
    fail.verdict = "fail";
    fail.load = "refused";
    fail.codec = "MIDI";
    fail.message = "Player is not capable of playing content";
    fail.reasons = {
        "\"Player is not capable of playing content\" (tones/c.mid: the MIDI codec refuses this content)"};
    return {pass, warn, fail};
}

// Parses the page as strict XML, so a page that is not well-formed leaves doc null; NONET keeps
// libxml2 off the network, and the two silencing flags keep parser messages out of the test
// output.
struct XmlDocument {
    xmlDocPtr doc;
    explicit XmlDocument(const std::string& text)
        : doc(xmlReadMemory(text.data(), (int)text.size(), "report.html", nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}
    ~XmlDocument() { xmlFreeDoc(doc); }

    // The number of nodes an XPath expression selects (h: the XHTML namespace, s: SVG).
    int count(const char* expression) const {
        xmlXPathContextPtr context = xmlXPathNewContext(doc);
        xmlXPathRegisterNs(context, BAD_CAST "h", BAD_CAST "http://www.w3.org/1999/xhtml");
        xmlXPathRegisterNs(context, BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
        xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression, context);
        const int n = result && result->nodesetval ? result->nodesetval->nodeNr : -1;
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        return n;
    }
    // Only the h prefix is registered here; the value is the concatenated text of the first
    // selected node in document order, or an empty string when nothing matches.
    std::string text(const char* expression) const {
        xmlXPathContextPtr context = xmlXPathNewContext(doc);
        xmlXPathRegisterNs(context, BAD_CAST "h", BAD_CAST "http://www.w3.org/1999/xhtml");
        xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression, context);
        std::string value;
        if (result && result->nodesetval && result->nodesetval->nodeNr > 0) {
            xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
            value = (const char*)content;
            xmlFree(content);
        }
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        return value;
    }
};

TEST(CheckReport, HtmlPageIsWellFormedAndSelfContained) {
    // A title that needs escaping, and 4 skipped files for the summary.
    const std::string html = kestrel::checks_to_html(sample_checks(), "Phone <X>", 4);
    const XmlDocument page(html);
    // Fatal, because every later query would run on a null document.
    ASSERT_NE(page.doc, nullptr) << "libxml2 refuses the page as XML";
    EXPECT_EQ(page.count("/h:html/h:body/h:table/h:tbody/h:tr"), 3);
    EXPECT_EQ(page.count("//h:thead/h:tr/h:th"), 12);
    // Two pictures for each played file, none for the refused one; clamped spots marked.
    EXPECT_EQ(page.count("//s:svg"), 4);
    // One voices polyline per played file; the refused record adds none.
    EXPECT_EQ(page.count("//s:svg/s:polyline[@class='voices']"), 2);
    EXPECT_EQ(page.count("//s:rect[@class='clamp']"), 1);
    EXPECT_EQ(page.count("//s:line[@class='limit']"), 2);
    // Failures first; paths below the folder they all share.
    EXPECT_EQ(page.text("//h:tbody/h:tr[1]/h:td[2]"), "c.mid");
    // Escaped markup reads back as the original characters; each byte XML cannot carry reads back
    // as EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_EQ(page.text("//h:tbody/h:tr[2]/h:td[2]"), "<b> & \"c\" 'd' \xEF\xBF\xBD \xEF\xBF\xBD.mid");
    EXPECT_EQ(page.text("//h:tbody/h:tr[2]/h:td[1]"), "warn");
    EXPECT_EQ(page.text("//h:h1"), "Content check against Phone <X>");
    // Node text joins child text without separators, so the counts run together as "1 pass1 warn1
    // fail".
    EXPECT_NE(page.text("//h:p[@class='summary']").find("1 pass1 warn1 fail3 files, 4 skipped"),
              std::string::npos);
    // Nothing is fetched: no outside scripts, styles, images or links.
    EXPECT_EQ(page.count("//*[@src or @href]"), 0);
    // The first "http:" after the body opens must be the first occurrence of the SVG namespace
    // URI, so no other URL comes before it in the body.
    EXPECT_EQ(html.find("http:", html.find("<body")), html.find("http://www.w3.org/2000/svg"));
    // The HTML parser reads the same table.
    htmlDocPtr doc = htmlReadMemory(html.data(), (int)html.size(), "report.html", "utf-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr);
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathObjectPtr rows = xmlXPathEvalExpression(BAD_CAST "//tbody/tr", context);
    // An empty result may carry a null node set, which counts as zero rows.
    EXPECT_EQ(rows->nodesetval ? rows->nodesetval->nodeNr : 0, 3);
    xmlXPathFreeObject(rows);
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
}

TEST(CheckReport, TextAndCsv) {
    const std::vector<FileCheck> checks = sample_checks();
    const std::string text = kestrel::checks_to_text(checks, 2);
    EXPECT_NE(text.find("PASS  tones/a.mid  (MIDI standard, 2.0 s, 5 voices, peak -5.2 dB)\n"),
              std::string::npos)
        << text;
    // The refused record shows its codec without a variant, then its reason on the next line,
    // indented by six spaces.
    EXPECT_NE(text.find("FAIL  tones/c.mid  (MIDI, refused)\n      \"Player is not capable"),
              std::string::npos);
    EXPECT_NE(text.find("3 files: 1 pass, 1 warn, 1 fail; 2 skipped (no codec recognises them)\n"),
              std::string::npos);

    const std::string csv = kestrel::checks_to_csv(checks);
    size_t lines = 0;
    // Counts CRLF pairs, resuming two bytes after each one found.
    for (size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2))
        lines++;
    // A header plus three rows, each ending in CRLF.
    EXPECT_EQ(lines, 4u);
    // rfind from position 0 can only match at the start, so this checks the header's prefix.
    EXPECT_EQ(csv.rfind("path,verdict,codec,", 0), 0u);
    // The path field is quoted with its inner double quotes doubled, while the bytes 0x01 and 0xff
    // pass through untouched.
    EXPECT_NE(csv.find("\r\n\"tones/<b> & \"\"c\"\" 'd' \x01 \xff.mid\",warn,MIDI,standard,1200,"),
              std::string::npos);
    EXPECT_NE(csv.find(",2 5,"), std::string::npos) << "muted channels joined by spaces";
}

// A worker written in the shell: answers "got REQUEST", ends without answering "crash" and
// never answers "hang".
const std::vector<std::string> ECHO_WORKER = {"/bin/bash", "-c",
                                              "while IFS= read -r -d '' r; do [ \"$r\" = crash ] && exit 3; "
                                              "[ \"$r\" = hang ] && sleep 600; echo \"got $r\"; done"};

TEST(WorkerPool, AnswersInRequestOrderWithAnyNumberOfWorkers) {
    std::vector<std::string> requests;
    // Every fifth request is longer, so requests of different lengths share the workers.
    for (int i = 0; i < 25; i++)
        requests.push_back("file " + std::to_string(i) + (i % 5 == 0 ? " with a longer name" : ""));
    for (unsigned jobs : {1u, 3u, 40u}) {
        std::vector<kestrel::WorkerAnswer> answers;
        std::string error;
        size_t last_progress = 0;
        // Arguments: worker command, requests, jobs, a time limit of 0 here, answers, error text,
        // and a callback given the number answered so far.
        ASSERT_TRUE(kestrel::run_worker_pool(ECHO_WORKER, requests, jobs, 0, answers, error,
                                             [&](size_t answered) { last_progress = answered; }))
            << error;
        ASSERT_EQ(answers.size(), requests.size());
        for (size_t i = 0; i < requests.size(); i++) {
            EXPECT_TRUE(answers[i].answered) << jobs << " " << i;
            EXPECT_EQ(answers[i].line, "got " + requests[i]) << jobs;
        }
        EXPECT_EQ(last_progress, requests.size());
    }
}

TEST(WorkerPool, AWorkerThatEndsIsReplaced) {
    // Each "crash" makes the shell worker exit with status 3, yet the requests after it must still
    // be answered.
    const std::vector<std::string> requests = {"a", "crash", "b", "crash", "c", "d"};
    for (unsigned jobs : {1u, 2u}) {
        std::vector<kestrel::WorkerAnswer> answers;
        std::string error;
        ASSERT_TRUE(kestrel::run_worker_pool(ECHO_WORKER, requests, jobs, 0, answers, error)) << error;
        for (size_t i = 0; i < requests.size(); i++) {
            const bool crash = requests[i] == "crash";
            EXPECT_EQ(answers[i].answered, !crash) << jobs << " " << i;
            if (crash) {
                EXPECT_TRUE(WIFEXITED(answers[i].status) && WEXITSTATUS(answers[i].status) == 3) << jobs;
            } else {
                EXPECT_EQ(answers[i].line, "got " + requests[i]) << jobs;
            }
        }
    }
    // A worker stuck on a request is ended at the time limit; the others go on.
    std::vector<kestrel::WorkerAnswer> answers;
    std::string error;
    // One worker and a time limit of 1: "b" can only be answered if the stuck worker is killed and
    // another started.
    ASSERT_TRUE(kestrel::run_worker_pool(ECHO_WORKER, {"a", "hang", "b"}, 1, 1, answers, error)) << error;
    EXPECT_EQ(answers[0].line, "got a");
    EXPECT_FALSE(answers[1].answered);
    EXPECT_TRUE(answers[1].timed_out);
    EXPECT_TRUE(WIFSIGNALED(answers[1].status) && WTERMSIG(answers[1].status) == SIGKILL);
    EXPECT_EQ(answers[2].line, "got b");
    EXPECT_FALSE(answers[2].timed_out);

    // A worker that cannot be started fails the whole run, with an error naming the command.
    EXPECT_FALSE(kestrel::run_worker_pool({"/nonexistent/worker"}, {"a"}, 1, 0, answers, error));
    EXPECT_EQ(error, "cannot start /nonexistent/worker");
}

} // namespace
