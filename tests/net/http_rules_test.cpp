// The string rules of the HTTP action: encoding, address assembly, content
// type, answer excerpt.
#include "net/http.hpp"
#include "net/http_client.hpp"

#include <gtest/gtest.h>

namespace vestrel::net {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"x y", "x%20y"},
        {"gruppe/projekt", "gruppe%2Fprojekt"},
        {"ä", "%C3%A4"},
        {"a+b=c&d", "a%2Bb%3Dc%26d"},
        {"100%", "100%25"},
        {"feature/x?#", "feature%2Fx%3F%23"},
        {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
        {"12345", "12345"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(TakeChars, CountsCharactersNotBytes) {
    EXPECT_EQ(take_chars("äöü", 2), "äö");
    EXPECT_EQ(take_chars("a😀b", 2), "a😀");
    EXPECT_EQ(take_chars("abc", 10), "abc");
    EXPECT_EQ(take_chars("abc", 0), "");
    EXPECT_EQ(take_chars("", 3), "");
}

TEST(HttpActionAddress, AppendsTheQueryBeforeTheFragment) {
    struct Case {
        std::string address;
        std::vector<config::Pair> query;
        std::string expected;
    };
    const Case cases[] = {
        {"http://h/p?a=1#top", {{"b", "x y"}}, "http://h/p?a=1&b=x%20y#top"},
        {"http://h/p#", {{"b", "x y"}}, "http://h/p?b=x%20y#"},
        {"http://h/p", {{"a", "1"}, {"b", "2"}}, "http://h/p?a=1&b=2"},
        {"http://h/p", {{"", "skipped"}, {"n", ""}}, "http://h/p?n="},
        {"http://h/p", {{"  ", "v"}}, "http://h/p?%20%20=v"},
        {"http://h/p#x?y", {{"b", "1"}}, "http://h/p?b=1#x?y"},
        {"http://h/p#frag", {}, "http://h/p#frag"},
        {"http://h/p?", {{"ä", "ö/"}}, "http://h/p?&%C3%A4=%C3%B6%2F"},
    };
    for (const Case& c : cases) EXPECT_EQ(http_action_address(c.address, c.query), c.expected) << c.address;
}

TEST(AutomaticContentType, ByBodyAndHeaders) {
    struct Case {
        std::optional<std::string> body;
        std::vector<config::Pair> headers;
        std::optional<std::string> expected;
    };
    const std::string json = "application/json";
    const std::string text = "text/plain; charset=utf-8";
    const Case cases[] = {
        {std::nullopt, {}, std::nullopt},
        {"", {}, std::nullopt},
        {"{\"a\":1}", {}, json},
        {"  \n[1]", {}, json},
        {"\u00A0{}", {}, json},  // no-break space is white space
        {"   ", {}, text},
        {"hallo", {}, text},
        {"{}", {{"CONTENT-TYPE", "x/y"}}, std::nullopt},
        {"{}", {{"Content-type", ""}}, std::nullopt},
        {"{}", {{" content-type", "x/y"}}, json},  // the name is compared as written
        {"{}", {{"X-Other", "1"}}, json},
    };
    for (const Case& c : cases) EXPECT_EQ(automatic_content_type(c.body, c.headers), c.expected) << c.body.value_or("<none>");
}

TEST(AnswerExcerpt, JoinsWordsAndCutsAt120Characters) {
    EXPECT_EQ(answer_excerpt("  eins\n\nzwei  \t drei\r\n"), "eins zwei drei");
    EXPECT_EQ(answer_excerpt("a\u00A0b\u2003c"), "a b c");
    EXPECT_EQ(answer_excerpt(""), "");
    EXPECT_EQ(answer_excerpt(" \n "), "");
    const std::string long_word(300, 'x');
    EXPECT_EQ(answer_excerpt(long_word), std::string(120, 'x'));
    std::string umlauts;
    for (int i = 0; i < 130; ++i) umlauts += "ä";
    EXPECT_EQ(answer_excerpt(umlauts), umlauts.substr(0, 240));  // 120 characters of two bytes
}

TEST(RedactAddress, HidesOnlyThePassword) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://alice:geheim@h/p?x=1", "https://alice:***@h/p?x=1"},
        {"http://alice@h/p", "http://alice@h/p"},
        {"http://h/p?mail=a@b:c", "http://h/p?mail=a@b:c"},
        {"http://h:8080/p", "http://h:8080/p"},
        {"http://a:b:c@h", "http://a:***@h"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(redact_address(in), out) << in;
}

TEST(HeaderProblem, NamesMustBeTokensAndValuesPlainText) {
    EXPECT_EQ(header_problem("X-Name_1!", "Wert mit\ttab und ä"), std::nullopt);
    EXPECT_EQ(header_problem("X-Empty", ""), std::nullopt);
    const std::pair<std::string, std::string> refused[] = {
        {"X A", "v"}, {"X:A", "v"}, {"", "v"}, {"Ä", "v"}, {"X\r\nY", "v"},
        {"X", "a\r\nX-Evil: 1"}, {"X", "a\nb"}, {"X", std::string("a\0b", 3)}, {"X", "a\x7F"},
    };
    for (const auto& [name, value] : refused) EXPECT_NE(header_problem(name, value), std::nullopt) << name;
    // The message shows the name with control bytes spelled out, never the value.
    EXPECT_EQ(header_problem("X\r\nY", "v"), "„X\\x0D\\x0AY“ ist kein gültiger Header-Name");
    EXPECT_EQ(header_problem("Token", "geheim\n"), "der Wert des Headers „Token“ enthält ein Steuerzeichen");
}

}  // namespace
}  // namespace vestrel::net
