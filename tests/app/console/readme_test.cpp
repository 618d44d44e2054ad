// The README quotes the console as an English console prints it: every line of its ```text blocks
// is one that an English console prints, and a line that only a French console prints is quoted
// only in a sentence that says it is French. The lines come from the README's first try played
// through the application object (over a fake engine) and the console, in each language.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_fakes.hpp"
#include "app/console/session.hpp"
#include "common/log.hpp"
#include "rendezvous/connect/request_context.hpp"

namespace zanur::test {
namespace {

using namespace app;
namespace ev = host::core::event;
using std::chrono::milliseconds;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// What a console in `language` shows on a first try: its start, a controller's request accepted
// with "y" before the safety delay has passed, the controller joining and leaving at once, the
// session's end and the renewed password; a rendezvous set-up line on standard error.
std::vector<std::string> first_try(ConsoleLanguage language) {
    FakeWorld world;
    world.language = language;
    world.rendezvous = std::make_shared<FakeRendezvous>();
    ServiceSnapshot connecting;
    connecting.presence = 1;
    world.rendezvous->set(connecting);
    const auto app = new_app(world);
    FakeEngine& engine = world.launcher.engines.back();

    std::string shown = console::banner_line(language);
    console::ConsoleSetup setup;
    setup.language = language;
    console::ConsoleSession console(setup, *app, {[&](std::string_view s) { shown += s; }, [] {}},
                                    std::make_shared<std::atomic<bool>>(false));
    const console::Instant start{};
    const auto pass = [&](milliseconds at, std::vector<std::string> typed = {}) {
        for (const std::string& line : typed) shown += line + "\n";  // the terminal echoes what is typed
        console.pass(start + at, std::move(typed));
    };

    engine.emit(ev::PasswordChanged{host::core::WipedText("sb6x34BB")});
    engine.emit(ev::DirectAccess{{"192.168.1.20:21118", "127.0.0.1:21118"}, 0, access::ListenerState::Listening});
    pass(milliseconds(0));
    ServiceSnapshot offline;
    offline.device = ServiceSnapshot::Device::Failed;
    offline.presence = 3;
    offline.last_error = ServiceError{"unreachable", std::nullopt, std::nullopt};
    world.rendezvous->set(offline);
    pass(milliseconds(200));

    engine.emit(ev::AccessRequest{host::core::RequestView{"127.0.0.1", "127.0.0.1", "00ff00ff00ff00ff", milliseconds(5000)}});
    pass(milliseconds(1000));
    pass(milliseconds(2500), {"y"});
    pass(milliseconds(6000));
    engine.emit(ev::SessionStarted{"127.0.0.1", "", {}});
    engine.emit(ev::RosterChanged{{{"1", "127.0.0.1", true}}, "1"});
    pass(milliseconds(6200));
    engine.emit(ev::RosterChanged{{}, std::nullopt});
    engine.emit(ev::SessionEnded{{}, milliseconds(0), true, host::core::SessionEndReason::ClosedByController});
    engine.emit(ev::PasswordChanged{host::core::WipedText("ujjNBZGB")});
    pass(milliseconds(6400));

    std::vector<std::string> lines = lines_of(shown);
    lines.insert(lines.end(), world.diagnostics.begin(), world.diagnostics.end());
    // The line the end-to-end test of an English console sees when no relay is granted.
    log::set_language(language == ConsoleLanguage::English ? log::Language::English : log::Language::French);
    lines.push_back(lines_of(log::format_labelled_line(
                                 12, 0, 0, 0, rendezvous::connect::setup_label,
                                 log::in_language("relais non accordé (pas de relay_grant du rendez-vous dans le délai)",
                                                  "relay not granted (no relay_grant from the rendezvous in time)")))
                        .front());
    log::set_language(log::Language::French);
    return lines;
}

// A quoted line as a pattern: "<…>" stands for a value of this run (an address, a password), "…"
// for any text.
std::regex pattern_of(const std::string& quoted) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '<' && quoted.find('>', i) != std::string::npos) {
            out += ".+?";
            i = quoted.find('>', i);
        } else if (quoted.compare(i, 3, "…") == 0) {
            out += ".*";
            i += 2;
        } else {
            if (special.find(quoted[i]) != std::string::npos) out += '\\';
            out += quoted[i];
        }
    }
    return std::regex(out);
}

bool prints_line(const std::vector<std::string>& lines, const std::string& quoted) {
    const std::regex p = pattern_of(quoted);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, p); });
}

// Whether a quote of a few words is part of a line, from word to word.
bool prints_part(const std::vector<std::string>& lines, const std::string& quoted) {
    const std::regex part = pattern_of(quoted);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        for (std::sregex_iterator it(l.begin(), l.end(), part), end; it != end; ++it) {
            const std::size_t from = static_cast<std::size_t>(it->position()), to = from + it->length();
            const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
            if ((from == 0 || !word(l[from - 1]) || !word(quoted.front())) &&
                (to == l.size() || !word(l[to]) || !word(quoted.back())))
                return true;
        }
        return false;
    });
}

struct Readme {
    std::vector<std::vector<std::string>> text_blocks;  // the lines of each ```text block
    std::vector<std::string> paragraphs;                 // the prose, each paragraph on one line
};

Readme read_readme() {
    std::ifstream file(std::string(ZANUR_SOURCE_DIR) + "/README.md");
    Readme out;
    std::string paragraph;
    bool in_block = false, in_text_block = false;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("```", 0) == 0) {
            in_text_block = !in_block && line == "```text";
            in_block = !in_block;
            if (in_text_block) out.text_blocks.emplace_back();
            continue;
        }
        if (in_block) {
            if (in_text_block) out.text_blocks.back().push_back(line);
            continue;
        }
        if (line.empty()) {
            if (!paragraph.empty()) out.paragraphs.push_back(std::move(paragraph));
            paragraph.clear();
        } else {
            paragraph += (paragraph.empty() ? "" : " ") + line;
        }
    }
    if (!paragraph.empty()) out.paragraphs.push_back(std::move(paragraph));
    return out;
}

// A quote in the prose (a code span or a double-quoted text) and the sentence around it.
struct Quote {
    std::string text;
    std::string sentence;
};

std::vector<Quote> quotes_in(const std::string& paragraph) {
    // The quotes' own full stops end no sentence: they are masked while sentences are found.
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [open, close] of each quote
    for (std::size_t i = 0; i < paragraph.size(); ++i) {
        const char c = paragraph[i];
        if (c != '`' && c != '"') continue;
        const std::size_t close = paragraph.find(c, i + 1);
        if (close == std::string::npos) break;
        spans.emplace_back(i, close);
        i = close;
    }
    std::string masked = paragraph;
    for (const auto& [open, close] : spans) std::fill(masked.begin() + open, masked.begin() + close + 1, 'x');
    std::vector<Quote> out;
    for (const auto& [open, close] : spans) {
        const auto ends_sentence = [&](std::size_t at) {
            return (masked[at] == '.' || masked[at] == '?' || masked[at] == '!') &&
                   (at + 1 == masked.size() || masked[at + 1] == ' ');
        };
        std::size_t from = open, to = close;
        while (from > 0 && !ends_sentence(from - 1)) --from;
        while (masked[from] == ' ') ++from;
        while (to + 1 < masked.size() && !ends_sentence(to)) ++to;
        out.push_back({paragraph.substr(open + 1, close - open - 1), paragraph.substr(from, to + 1 - from)});
    }
    return out;
}

TEST(ConsoleReadme, QuotesTheLinesAnEnglishConsolePrints) {
    const std::vector<std::string> english = first_try(ConsoleLanguage::English);
    const std::vector<std::string> french = first_try(ConsoleLanguage::French);
    const Readme readme = read_readme();

    EXPECT_FALSE(readme.text_blocks.empty()) << "the README shows no console lines";
    for (const auto& block : readme.text_blocks)
        for (const std::string& line : block)
            EXPECT_TRUE(prints_line(english, line)) << "an English console prints no line like\n  " << line;

    std::size_t french_quoted = 0;
    for (const std::string& paragraph : readme.paragraphs) {
        for (const Quote& q : quotes_in(paragraph)) {
            if (q.text.find(' ') == std::string::npos || prints_part(english, q.text) || !prints_part(french, q.text)) continue;
            ++french_quoted;
            EXPECT_NE(q.sentence.find("French"), std::string::npos)
                << "a French console's line quoted as if the console always wrote it: " << q.text << "\nin: " << q.sentence;
        }
    }
    EXPECT_GT(french_quoted, 0u) << "the README no longer says how a French console writes its lines";
}

}  // namespace
}  // namespace zanur::test
