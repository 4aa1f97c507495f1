/*
 * Pins the exact JSON text that write() produces, and the values, kinds and error messages that
 * parse() gives back. Tables pair an input with its expected result, and the name or input is
 * streamed into the assertion so that a failing row can be told apart. write() returns an optional
 * that is empty when a number has no JSON form; parse() returns either a Value or an error text.
 * One test joins the two by writing parsed text back, and the last ones cover member lookup and
 * letter folding.
 */
#include "platform/json/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace unit_platform_json {

using namespace vd;
using namespace vd::json;

namespace {

// The name only labels a failure. The wanted text is the complete output, so for strings it
// includes the surrounding quotes.
struct WriteCase {
  const char* name;
  Value value;
  std::string want;
};

TEST(JsonWrite, EscapesAndNumbers) {
  const WriteCase cases[] = {
      {"html characters", Value("a<b>&c"), R"("a\u003cb\u003e\u0026c")"},
      {"line and paragraph separators", Value("x\u2028y\u2029"), R"("x\u2028y\u2029")"},
      {"control characters", Value(std::string("\n\r\t\x01\x1f\"\\", 7)), R"("\n\r\t\u0001\u001f\"\\")"},
      {"valid multi-byte text", Value("āž€😀"), "\"āž€😀\""},
      {"invalid byte",
       Value("a\xff"
             "b"),
       R"("a\ufffdb")"},
      {"truncated sequence", Value("\xe2\x82"), R"("\ufffd\ufffd")"},
      {"encoded surrogate", Value("\xed\xa0\x80"), R"("\ufffd\ufffd\ufffd")"},
      {"overlong form", Value("\xc0\xaf"), R"("\ufffd\ufffd")"},
      {"runs between escapes",
       Value("<ab\"cd\xff"
             "ef\u2028gh āž>"),
       R"("\u003cab\"cd\ufffdef\u2028gh āž\u003e")"},
      {"whole float", Value(3.0), "3"},
      {"half", Value(0.5), "0.5"},
      {"tenth", Value(0.1), "0.1"},
      {"small float", Value(1e-7), "1e-07"},
      {"smaller float", Value(1.5e-10), "1.5e-10"},
      {"smallest plain float", Value(0.000001), "0.000001"},
      {"large plain float", Value(1e20), "100000000000000000000"},
      {"large float", Value(1e21), "1e+21"},
      {"negative zero", Value(-0.0), "-0"},
      {"int64 minimum", Value(std::numeric_limits<long long>::min()), "-9223372036854775808"},
      {"uint64 maximum", Value(std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
      {"empty containers", Value(Object{{"a", Value(Array{})}, {"b", Value(Object{})}}), R"({"a":[],"b":{}})"},
      {"members in insertion order", Value(Object{{"z", 1}, {"a", nullptr}, {"m", true}}),
       R"({"z":1,"a":null,"m":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.value), c.want) << c.name;
  }
}

TEST(JsonWrite, EscapesAtEveryPlaceOfALongText) {
  // Long plain runs are scanned several bytes at a time: each byte that needs
  // attention must be found wherever it falls within them.
  const std::pair<std::string, std::string> cases[] = {
      {"\x01", R"(\u0001)"},   {"\x1f", R"(\u001f)"}, {"\"", R"(\")"},
      {"\\", R"(\\)"},         {"<", R"(\u003c)"},    {">", R"(\u003e)"},
      {"&", R"(\u0026)"},      {"\x7f", "\x7f"},      {" ", " "},
      {"\xff", R"(\ufffd)"},   {"\xc3", R"(\ufffd)"}, {"é", "é"},
      {"\u2028", R"(\u2028)"},
  };
  for (const auto& [raw, written] : cases) {
    // Seventeen letters leave 18 places to insert, so at == 17 puts the bytes behind the last
    // letter, where nothing follows them.
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string text(17, 'a');
      text.insert(at, raw);
      const std::string want = "\"" + std::string(at, 'a') + written + std::string(17 - at, 'a') + "\"";
      EXPECT_EQ(write(Value(text)), want) << "byte " << written << " at " << at;
    }
  }
  EXPECT_EQ(write(Value("aaaaaaaaaa<>&aaaaaaaaaa"), {.escapeHtml = false}), "\"aaaaaaaaaa<>&aaaaaaaaaa\"");
}

TEST(JsonWrite, HtmlEscapingCanBeTurnedOff) {
  // The option governs <, > and & but not U+2028, which is still escaped.
  EXPECT_EQ(write(Value("<a&b>\u2028"), {.escapeHtml = false}), "\"<a&b>\\u2028\"");
}

TEST(JsonWrite, NonFiniteNumberFailsTheWholeWrite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write(Value(nan)), std::nullopt);
  EXPECT_EQ(write(Value(-inf)), std::nullopt);
  // A bad number two levels down, behind members that could be written, still yields no text at
  // all instead of a shortened object.
  EXPECT_EQ(write(Value(Object{{"ok", 1}, {"deep", Value(Array{Value(1.0), Value(inf)})}})), std::nullopt);
}

TEST(JsonWrite, IndentedLayout) {
  // Mixes filled and empty containers, with "c" four levels deep, so at indent 4 its line starts
  // with 16 spaces.
  const Value v(Object{{"a", 1},
                       {"list", Value(Array{Value(1), Value("x")})},
                       {"empty_obj", Value(Object{})},
                       {"empty_list", Value(Array{})},
                       {"nested", Value(Object{{"b", Value(Array{Value(Object{{"c", nullptr}})})}})}});
  const std::string want =
      "{\n"
      "    \"a\": 1,\n"
      "    \"list\": [\n"
      "        1,\n"
      "        \"x\"\n"
      "    ],\n"
      "    \"empty_obj\": {},\n"
      "    \"empty_list\": [],\n"
      "    \"nested\": {\n"
      "        \"b\": [\n"
      "            {\n"
      "                \"c\": null\n"
      "            }\n"
      "        ]\n"
      "    }\n"
      "}";
  EXPECT_EQ(write(v, {.indent = 4}), want);
  // Indentation adds nothing to an empty container or a bare scalar, and no newline ends the
  // output.
  EXPECT_EQ(write(Value(Object{}), {.indent = 4}), "{}");
  EXPECT_EQ(write(Value(7), {.indent = 4}), "7");
}

struct ParseCase {
  const char* text;
  Value want;
};

TEST(JsonParse, Values) {
  // Parsing stops after the first complete value, so "1 2" gives 1 and "[1]]" gives the array.
  // Integers stay exact up to the uint64 maximum; one more, 18446744073709551616, becomes a
  // double. 1e-400 is too small for a double and reads as 0. An unpaired surrogate escape turns
  // into U+FFFD while the characters after it are kept.
  const ParseCase cases[] = {
      {R"({"a":1} trailing text)", Value(Object{{"a", 1}})},
      {"1 2", Value(1)},
      {"[1]]", Value(Array{Value(1)})},
      {"  true", Value(true)},
      {"null", Value()},
      {"9223372036854775807", Value(std::numeric_limits<long long>::max())},
      {"-9223372036854775808", Value(std::numeric_limits<long long>::min())},
      {"18446744073709551615", Value(std::numeric_limits<unsigned long long>::max())},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"1.5", Value(1.5)},
      {"1e2", Value(100.0)},
      {"-0.0", Value(-0.0)},
      {"1e-400", Value(0.0)},
      {R"("\u00e9\ud83d\ude00\/\b")", Value("é😀/\b")},
      {R"("\ud800x")", Value("\xef\xbf\xbdx")},
      {R"("\udc00\ud800\u0041")", Value("\xef\xbf\xbd\xef\xbf\xbd"
                                        "A")},
      {"\"a\xff\"", Value("a\xef\xbf\xbd")},
      {R"({"k":[1,{"x":"y"}],"e":{}})",
       Value(Object{{"k", Value(Array{Value(1), Value(Object{{"x", "y"}})})}, {"e", Value(Object{})}})},
  };
  for (const auto& c : cases) {
    const auto got = parse(c.text);
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // The spelling decides the kind: 1.0 is a whole number but stays a Double because it has a
  // fraction part.
  EXPECT_EQ(parse("5")->kind(), Value::Kind::Int);
  EXPECT_EQ(parse("1.0")->kind(), Value::Kind::Double);
}

TEST(JsonParse, Errors) {
  // Input that breaks off gives the same message whether it stops in an object, after an exponent
  // sign or before any value. Too large a number is an error, unlike the too small 1e-400 above,
  // and 2000 open brackets pass the nesting limit before the missing end is noticed.
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1e400", "number 1e400 is out of range"},
      {std::string(2000, '['), "exceeded max depth"},
  };
  for (const auto& [text, want] : cases) {
    const auto got = parse(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), want) << text;
  }
}

TEST(JsonParse, WriteOfParsedTextIsStable) {
  // The text is already in the writer's own form, with no spaces, two-digit exponents and escaped
  // "<", so it must come back byte for byte. "b" stands before "a" to show that members are not
  // sorted.
  const std::string text =
      R"({"b":[1,-2,3.25,1e-07,1e+21,"\u003c\u2028"],"a":{"x":null,"y":false},"c":18446744073709551615})";
  const auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write(*v), text);
}

TEST(JsonFind, ExactKeyFirstThenCaseInsensitive) {
  const auto v = parse(R"({"Name":1,"name":2,"ĀBOLS":3,"dup":4,"dup":5})");
  ASSERT_TRUE(v.has_value());
  // The pointers lead into v, which therefore has to outlive this table.
  const std::pair<const char*, const Value*> cases[] = {
      {"Name", v->find("Name")},   {"name", v->find("name")}, {"NAME", v->find("NAME")},
      {"ābols", v->find("ābols")}, {"dup", v->find("dup")},   {"missing", v->find("missing")},
  };
  // Matched to the cases by index. "NAME" has no exact key and gets 2, the later of the two keys
  // that fold to it; the repeated "dup" likewise gives its last value, 5. An empty entry means
  // that find() must return null.
  const std::optional<long long> want[] = {1, 2, 2, 3, 5, std::nullopt};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto* got = cases[i].second;
    if (!want[i]) {
      EXPECT_EQ(got, nullptr) << cases[i].first;
    } else {
      ASSERT_NE(got, nullptr) << cases[i].first;
      EXPECT_EQ(*got, Value(*want[i])) << cases[i].first;
    }
  }
  // Asking a value that is not an object for a member gives null, not a failure.
  EXPECT_EQ(Value(Array{}).find("a"), nullptr);
}

TEST(JsonFold, Letters) {
  EXPECT_TRUE(equalFold("SiteURL", "siteurl"));
  EXPECT_TRUE(equalFold("ŠĶŪŅ", "šķūņ"));
  EXPECT_TRUE(equalFold("ДОМ", "дом"));
  // The two spellings differ in length, one byte against three in UTF-8, so folding has to compare
  // code points, not bytes.
  EXPECT_TRUE(equalFold("k", "\u212a"));  // Kelvin sign
  EXPECT_FALSE(equalFold("site", "sitex"));
  EXPECT_FALSE(equalFold("a_b", "a-b"));
}

}  // namespace

}  // namespace unit_platform_json
