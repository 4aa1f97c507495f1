/*
 * Checks how C++ records become JSON text and back, driven by the fields() list each record
 * declares. The first tests compare encode and decode with literal texts and error messages,
 * covering key matching, null, ranges and types with their own JSON form. The later ones compare
 * two routes that must agree: encode against writing a value tree, and decode against parsing into
 * a tree and converting that. The sample records and odd texts in between feed those comparisons.
 */
#include "platform/json/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace unit_platform_json {

using namespace vd;
using namespace vd::json;

namespace {

// A small record used inside others, to test nested objects and error paths such as inner.n.
struct Inner {
  std::string s;
  std::int64_t n = 0;
  static constexpr auto fields() { return vd::json::FieldList{field("s", &Inner::s), field("n", &Inner::n)}; }
};

// Holds one member for each kind of field under test: plain values, optionals, containers, nested
// records, a raw value and narrow or wide numbers. The order in fields() is the order of the
// output, so the literal texts in the tests depend on it.
struct Rec {
  std::string name;
  std::int32_t count = 0;
  double ratio = 0;
  bool on = false;
  std::optional<std::string> opt;
  std::vector<int> list;
  std::optional<std::vector<int>> maybe_list;
  std::map<std::string, int> by_name;
  Inner inner;
  std::optional<Inner> maybe_inner;
  std::string hidden;
  std::string note;
  Value raw;
  std::uint8_t small = 0;
  float f = 0;
  std::uint64_t big = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        field("name", &Rec::name),
        field("count", &Rec::count),
        field("ratio", &Rec::ratio),
        field("on", &Rec::on),
        field("opt", &Rec::opt),
        field("list", &Rec::list),
        field("maybe_list", &Rec::maybe_list),
        field("by_name", &Rec::by_name),
        field("inner", &Rec::inner),
        field("maybe_inner", &Rec::maybe_inner),
        field("hidden", &Rec::hidden, skip),
        field("note", &Rec::note, omitEmpty),
        field("raw", &Rec::raw),
        field("small", &Rec::small),
        field("f", &Rec::f),
        field("big", &Rec::big),
    };
  }
};

TEST(JsonRecord, EncodesFieldsInDeclaredOrder) {
  Rec r;
  // Given a value so that its absence from the output comes from the skip mark and not from being
  // empty. The empty note is missing as well, because of omitEmpty.
  r.hidden = "never written";
  EXPECT_EQ(encode(r),
            R"({"name":"","count":0,"ratio":0,"on":false,"opt":null,"list":[],"maybe_list":null,"by_name":{},)"
            R"("inner":{"s":"","n":0},"maybe_inner":null,"raw":null,"small":0,"f":0,"big":0})");

  r.name = "<b>";
  // An optional holding an empty text is written as "", while one without a value is written as
  // null. The empty maybe_list follows the same rule with [].
  r.opt = "";
  r.maybe_list = std::vector<int>{};
  // Keys come out in byte order, capitals first: B, a, b.
  r.by_name = {{"b", 2}, {"a", 1}, {"B", 3}};
  r.maybe_inner = Inner{"x", -1};
  r.note = "n";
  r.raw = Value(Array{Value(1)});
  // Must be written as 0.1. Widened to double first, the same float would print as
  // 0.10000000149011612.
  r.f = 0.1f;
  r.big = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(encode(r),
            R"({"name":"\u003cb\u003e","count":0,"ratio":0,"on":false,"opt":"","list":[],"maybe_list":[],)"
            R"("by_name":{"B":3,"a":1,"b":2},"inner":{"s":"","n":0},"maybe_inner":{"s":"x","n":-1},"note":"n",)"
            R"("raw":[1],"small":0,"f":0.1,"big":18446744073709551615})");

  // JSON has no form for NaN, so the whole encoding yields no text rather than a partial one.
  r.ratio = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(encode(r), std::nullopt);
}

TEST(JsonRecord, IntegerMapKeysAreSortedAsText) {
  // The map itself iterates as -1, 9, 10, but as text "10" sorts before "9", so the writer has to
  // reorder the keys.
  const std::map<std::int64_t, std::string> m{{9, "nine"}, {10, "ten"}, {-1, "minus"}};
  EXPECT_EQ(encode(m), R"({"-1":"minus","10":"ten","9":"nine"})");
  std::map<std::int64_t, std::string> back;
  ASSERT_TRUE(decode(R"({"-1":"minus","10":"ten","9":"nine"})", back).has_value());
  EXPECT_EQ(back, m);
  std::map<std::uint8_t, int> small;
  // A key must fit the key type: 256 is one more than a uint8 can hold.
  EXPECT_FALSE(decode(R"({"256":1})", small).has_value());
  EXPECT_FALSE(decode(R"({"x":1})", small).has_value());
}

// Two keys that differ only in letter case, so that an exact match and a folded match can lead to
// different members.
struct TwoCases {
  int upper = 0;
  int lower = 0;
  static constexpr auto fields() {
    return vd::json::FieldList{field("Name", &TwoCases::upper), field("name", &TwoCases::lower)};
  }
};

TEST(JsonRecord, KeysMatchWithoutLetterCaseExactWinning) {
  // Each row gives the text and the wanted upper and lower values; an upper of -1 means that
  // decoding must fail. In the fourth row "nAmE" matches neither key exactly and goes to the first
  // declared field, upper, while "name" matches lower exactly, giving 1 and 2.
  const std::pair<const char*, std::pair<int, int>> cases[] = {
      {R"({"name":1})", {0, 1}},
      {R"({"Name":1})", {1, 0}},
      {R"({"NAME":1})", {1, 0}},  // the first field that folds equal
      {R"({"nAmE":1,"name":2})", {1, 2}},
      {R"({"other":1,"Name":{"deep":[1]}})", {-1, 0}},  // unknown key skipped, then a wrong kind
  };
  for (const auto& [text, want] : cases) {
    TwoCases t;
    const auto r = decode(text, t);
    if (want.first < 0) {
      EXPECT_FALSE(r.has_value()) << text;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error();
    EXPECT_EQ(t.upper, want.first) << text;
    EXPECT_EQ(t.lower, want.second) << text;
  }

  Rec r;
  // Folding applies inside nested records too: "Inner" and "S" reach inner.s. The unknown object
  // is passed over without an error.
  ASSERT_TRUE(decode(R"({"NAME":"a","Inner":{"S":"b"},"unknown":{"x":[1,2]},"hidden":"h"})", r).has_value());
  EXPECT_EQ(r.name, "a");
  EXPECT_EQ(r.inner.s, "b");
  EXPECT_EQ(r.hidden, "");  // a skipped field is never read
}

// Null counts as "nothing sent": decoding succeeds and the old value stays, even in an optional,
// which is not reset. The raw value is the exception.
TEST(JsonRecord, NullLeavesFieldsUnchanged) {
  Rec r;
  r.name = "keep";
  r.count = 7;
  r.opt = "x";
  r.list = {1};
  r.maybe_list = std::vector<int>{2};
  r.inner.s = "in";
  r.raw = Value(5);
  ASSERT_TRUE(
      decode(R"({"name":null,"count":null,"opt":null,"list":null,"maybe_list":null,"inner":null,"raw":null})", r)
          .has_value());
  EXPECT_EQ(r.name, "keep");
  EXPECT_EQ(r.count, 7);
  EXPECT_EQ(r.opt, "x");
  EXPECT_EQ(r.list, std::vector<int>{1});
  EXPECT_EQ(r.maybe_list, std::vector<int>{2});
  EXPECT_EQ(r.inner.s, "in");
  EXPECT_TRUE(r.raw.isNull());  // a raw value takes what was sent
}

TEST(JsonRecord, ValuesSetFieldsAndOptionals) {
  Rec r;
  // Lists and maps differ when they already hold something: the list is replaced, so three nines
  // become a single 4, while the map is merged and keeps "old" beside "new".
  r.list = {9, 9, 9};
  r.by_name = {{"old", 1}};
  ASSERT_TRUE(decode(R"({"opt":"","maybe_list":[],"list":[4],"by_name":{"new":2},"maybe_inner":{"n":3},)"
                     R"("raw":{"a":[true]},"small":255,"f":0.5,"ratio":2,"big":18446744073709551615,"count":-5})",
                     r)
                  .has_value());
  EXPECT_EQ(r.opt, "");
  EXPECT_EQ(r.maybe_list, std::vector<int>{});
  EXPECT_EQ(r.list, std::vector<int>{4});
  EXPECT_EQ(r.by_name, (std::map<std::string, int>{{"new", 2}, {"old", 1}}));
  // An optional record is created when an object arrives for it.
  ASSERT_TRUE(r.maybe_inner.has_value());
  EXPECT_EQ(r.maybe_inner->n, 3);
  EXPECT_EQ(r.raw, Value(Object{{"a", Value(Array{Value(true)})}}));
  EXPECT_EQ(r.small, 255);
  EXPECT_EQ(r.f, 0.5f);
  EXPECT_EQ(r.ratio, 2.0);
  EXPECT_EQ(r.big, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r.count, -5);
}

// The messages are compared in full, so their wording is part of what is fixed here. Nested
// records add to the path, as in inner.n, but a bad list element is reported under the list's
// name, without an index.
TEST(JsonRecord, WrongKindIsRefused) {
  // The number rows sit just outside their types: 2147483648 is one above the int32 maximum, and
  // 1e39 fits a double but not a float. 1e2 is refused for an integer although its value is the
  // whole number 100.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"count":"5"})", "json: cannot unmarshal string into field count of type int32"},
      {R"({"count":1.5})", "json: cannot unmarshal number into field count of type int32"},
      {R"({"count":1e2})", "json: cannot unmarshal number into field count of type int32"},
      {R"({"count":2147483648})", "json: cannot unmarshal number into field count of type int32"},
      {R"({"small":-1})", "json: cannot unmarshal number into field small of type uint8"},
      {R"({"small":256})", "json: cannot unmarshal number into field small of type uint8"},
      {R"({"big":18446744073709551616})", "json: cannot unmarshal number into field big of type uint64"},
      {R"({"ratio":"1"})", "json: cannot unmarshal string into field ratio of type float64"},
      {R"({"f":1e39})", "json: cannot unmarshal number into field f of type float32"},
      {R"({"name":5})", "json: cannot unmarshal number into field name of type string"},
      {R"({"on":"true"})", "json: cannot unmarshal string into field on of type bool"},
      {R"({"list":{}})", "json: cannot unmarshal object into field list of type array"},
      {R"({"list":[1,"2"]})", "json: cannot unmarshal string into field list of type int32"},
      {R"({"inner":{"n":"1"}})", "json: cannot unmarshal string into field inner.n of type int64"},
      {R"({"maybe_inner":[]})", "json: cannot unmarshal array into field maybe_inner of type object"},
      {R"([])", "json: cannot unmarshal array into value of type object"},
      {R"({"name":)", "unexpected end of JSON input"},
  };
  for (const auto& [text, want] : cases) {
    // A fresh record for each row, so the check on maybe_inner below sees only what this failed
    // decode did.
    Rec r;
    const auto got = decode(text, r);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), want) << text;
    EXPECT_FALSE(r.maybe_inner.has_value()) << text;
  }
}

// Decoding stops after the first complete value; what follows it is neither an error nor applied.
TEST(JsonRecord, OnlyTheFirstValueIsRead) {
  Rec r;
  ASSERT_TRUE(decode(R"({"name":"first"} {"name":"second"})", r).has_value());
  EXPECT_EQ(r.name, "first");
}

// Supplies its own JSON form instead of a fields() list. Zero stands for "not set" and becomes
// null; other values become decimal text, so 12 is written as "12".
struct Stamp {
  std::int64_t seconds = 0;
  Value toJsonValue() const { return seconds == 0 ? Value() : Value(std::to_string(seconds)); }
  std::expected<void, std::string> fromJsonValue(const Value& v) {
    // Null succeeds without touching seconds, in line with how ordinary fields treat it.
    if (v.isNull()) return {};
    if (!v.asString()) return std::unexpected(std::string("stamp must be a text"));
    seconds = std::stoll(*v.asString());
    return {};
  }
  // Decides whether omitEmpty leaves the field out.
  bool isJsonEmpty() const { return seconds == 0; }
};

// Uses the same type with and without omitEmpty: an unset "at" is written as null, an unset
// "maybe" disappears.
struct WithStamp {
  Stamp at;
  Stamp maybe;
  static constexpr auto fields() {
    return vd::json::FieldList{field("at", &WithStamp::at), field("maybe", &WithStamp::maybe, omitEmpty)};
  }
};

TEST(JsonRecord, TypesWithTheirOwnForm) {
  WithStamp w;
  w.at.seconds = 12;
  EXPECT_EQ(encode(w), R"({"at":"12"})");
  WithStamp back;
  ASSERT_TRUE(decode(R"({"at":"34","maybe":null})", back).has_value());
  EXPECT_EQ(back.at.seconds, 34);
  // The type's own message is passed on with the field name put in front.
  EXPECT_EQ(decode(R"({"at":1})", back).error(), "json: field at: stamp must be a text");
}

// With nothing set, no field is written and the result is an empty object. With only some set, the
// writer must still place its commas correctly.
struct AllOptional {
  std::string a;
  std::vector<int> b;
  std::optional<Inner> c;
  static constexpr auto fields() {
    return vd::json::FieldList{field("a", &AllOptional::a, omitEmpty), field("b", &AllOptional::b, omitEmpty),
                               field("c", &AllOptional::c, omitEmpty)};
  }
};

// Puts containers inside containers, records inside lists and maps, and an optional map inside a
// map, so the direct writer is tried at each of these joints.
struct Nested {
  std::vector<Rec> recs;
  std::optional<std::vector<Inner>> maybe;
  std::map<std::string, std::vector<double>> series;
  std::map<std::int32_t, Inner> by_number;
  std::map<std::string, std::optional<std::map<std::string, std::string>>> deep;
  std::vector<bool> flags;
  std::vector<WithStamp> stamps;
  AllOptional none;
  static constexpr auto fields() {
    return vd::json::FieldList{field("recs", &Nested::recs),     field("maybe", &Nested::maybe),
                               field("series", &Nested::series), field("by_number", &Nested::by_number),
                               field("deep", &Nested::deep),     field("flags", &Nested::flags),
                               field("stamps", &Nested::stamps), field("none", &Nested::none)};
  }
};

// Texts that exercise every escape path, alone and inside longer runs.
const std::string kOddTexts[] = {
    "",
    "plain words with no escape at all, long enough to be copied as one run",
    "<script>alert('x')</script> & more",
    "line\u2028para\u2029end",
    std::string("\x00\x01\x1f\x7f", 4),
    "quote \" backslash \\ slash / tab \t nl \n cr \r",
    "bad \xff byte, cut \xe2\x82, surrogate \xed\xa0\x80, overlong \xc0\xaf",
    "Mežs ķēde — 日本 😀",
    "\xf4\x90\x80\x80 above U+10FFFF",
};

// Builds a varied record from an index. Each member cycles with its own period, so different
// indexes give different combinations. For i = 1 the count is -2, the ratio 0.1, opt is absent,
// list is {1} and maybe_list is {-1}.
Rec oddRec(std::size_t i) {
  Rec r;
  const std::size_t n = std::size(kOddTexts);
  r.name = kOddTexts[i % n];
  r.count = static_cast<std::int32_t>(i) - 3;
  // Includes negative zero, the smallest positive double and the largest finite one, where number
  // output most easily goes wrong.
  const double ratios[] = {0, 0.1, 3.0, 1e-7, 1e21, 1e20, -0.0, 123456.789, 5e-324, 1.7976931348623157e308};
  r.ratio = ratios[i % std::size(ratios)];
  r.on = i % 2 == 0;
  if (i % 3 == 0) r.opt = kOddTexts[(i + 1) % n];
  r.list.assign(i % 4, static_cast<int>(i));
  // Even indexes leave it absent; odd ones give i % 3 elements, so 3 gives an empty list and 5
  // gives two elements.
  if (i % 2 == 1) r.maybe_list = std::vector<int>(i % 3, -1);
  r.by_name = {{kOddTexts[(i + 2) % n], 1}, {"B", 2}, {"a", 3}};
  r.inner = Inner{kOddTexts[(i + 3) % n], -static_cast<std::int64_t>(i)};
  if (i % 2 == 0) r.maybe_inner = Inner{"x", 1};
  r.hidden = "never";
  r.note = i % 2 == 0 ? "" : kOddTexts[(i + 4) % n];
  if (i % 3 == 1) r.raw = Value(Object{{"k<", Value(Array{Value(0.5), Value("\u2028"), Value(nullptr)})}});
  // Wraps on purpose to stay within a uint8: for i = 7, 259 becomes 3.
  r.small = static_cast<std::uint8_t>(i * 37);
  const float floats[] = {0.1f, 16777216.f, 1e-8f, 3.4028235e38f, -2.5f};
  r.f = floats[i % std::size(floats)];
  r.big = std::numeric_limits<std::uint64_t>::max() - i;
  return r;
}

template <class T>
void expectSameAsValueTree(const std::string& what, const T& x) {
  const WriteOptions options[] = {{}, {.indent = 4}, {.escapeHtml = false}};
  for (const auto& o : options) {
    // Both sides are optional, so two failures would also compare equal. That is why the tests
    // with NaN and infinity check for nullopt directly.
    EXPECT_EQ(encode(x, o), write(toValue(x), o))
        << what << " (indent " << o.indent << ", html escapes " << o.escapeHtml << ")";
  }
}

TEST(JsonRecord, DirectWriterMatchesTheValueTree) {
  // Twelve records are enough to use all ten ratios and all nine odd texts as names.
  for (std::size_t i = 0; i < 12; ++i) expectSameAsValueTree("record " + std::to_string(i), oddRec(i));
  expectSameAsValueTree("default record", Rec{});
  expectSameAsValueTree("every field left out", AllOptional{});

  Nested n;
  expectSameAsValueTree("empty nesting", n);
  for (std::size_t i = 0; i < 20; ++i) n.recs.push_back(oddRec(i));
  // Present but empty, so it must give [] where the call before gave null.
  n.maybe = std::vector<Inner>{};
  expectSameAsValueTree("empty optional list", n);
  n.maybe->push_back(Inner{"<i>", 7});
  n.series = {{"b", {0.5, 1e-300, -1e22}}, {"a", {}}, {"\u2029", {2}}};
  n.by_number = {{10, {"ten", 10}}, {-1, {"minus", -1}}, {9, {"nine", 9}}};
  n.deep = {{"none", std::nullopt},
            {"empty", std::map<std::string, std::string>{}},
            {"tz", std::map<std::string, std::string>{{"z", "Europe/Riga"}, {"a", "&"}}}};
  // std::vector<bool> hands out proxy objects instead of references to bool, so code written for
  // ordinary vectors may not handle it.
  n.flags = {true, false, true};
  // The first element leaves out "maybe"; the second writes "at" as null and keeps "maybe".
  n.stamps = {WithStamp{{5}, {0}}, WithStamp{{0}, {6}}};
  n.none = AllOptional{"x", {1}, Inner{}};
  expectSameAsValueTree("filled nesting", n);
  expectSameAsValueTree("list of records", n.recs);
  expectSameAsValueTree("texts", std::vector<std::string>(std::begin(kOddTexts), std::end(kOddTexts)));

  // A NaN or an infinity anywhere fails both writers, and encodeInto leaves the output as it was.
  n.recs[17].ratio = std::numeric_limits<double>::infinity();
  EXPECT_EQ(encode(n), std::nullopt);
  EXPECT_EQ(write(toValue(n)), std::nullopt);
  std::string out = "kept";
  EXPECT_FALSE(encodeInto(out, n));
  EXPECT_EQ(out, "kept");
  // Made finite again, so the NaN added next is the only possible cause of the failure that
  // follows.
  n.recs[17].ratio = 0;
  n.series["b"].push_back(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(encode(n), std::nullopt);
  EXPECT_EQ(write(toValue(n)), std::nullopt);
}

// A string map read from text takes a shortcut when the text is plain; every
// text must give what the value tree gives, into a fresh map and into a filled
// one. The flat StringMap must read and write as std::map does.
template <class Map>
struct Decoded {
  // The fast members come from decode on the text, the slow ones from parsing to a tree first. The
  // opt members repeat both with the map inside an optional.
  std::expected<void, std::string> fast_r, slow_r, fast_opt_r, slow_opt_r;
  Map fast, slow;
  std::optional<Map> fast_opt, slow_opt;
};

template <class Map>
Decoded<Map> decodeBothWays(const std::string& text, bool filled) {
  // Both routes begin from the same contents. The key "a" also occurs in many of the texts and "z"
  // in one, so overwriting is tested along with keeping.
  const Map start = filled ? Map{{"a", "old"}, {"z", "kept"}} : Map{};
  Decoded<Map> d{{}, {}, {}, {}, start, start, {}, {}};
  if (filled) d.fast_opt = d.slow_opt = start;
  d.fast_r = decode(text, d.fast);
  d.fast_opt_r = decode(text, d.fast_opt);
  auto tree = parse(text);
  // Wraps a parse error in the result type of decode, so that the messages of both routes can be
  // compared as well.
  auto failed = [&] { return std::expected<void, std::string>(std::unexpected(tree.error())); };
  d.slow_r = tree ? fromValue(*tree, d.slow) : failed();
  d.slow_opt_r = tree ? fromValue(*tree, d.slow_opt) : failed();
  return d;
}

TEST(JsonRecord, StringMapShortcutMatchesTheValueTree) {
  // Mixes plain maps with what a shortcut could get wrong: repeated keys, escapes, values that are
  // not text, null, cut-off input and text after the end. In the last one the backslash escapes
  // the closing quote, so the string never ends.
  const std::string texts[] = {
      R"({"automaticTimezone":"Europe/Riga","manualTimezone":"","useAutomaticTimezone":"true"})",
      "{}",
      " \t\r\n{ } trailing",
      R"({ "a" : "1" , "b":"2" }  {"c":"3"})",
      R"({"a":"1","a":"2"})",
      R"({"b":"2","a":"1","c":"3","a":"4"})",
      R"({"z":"new","zz":"","":"empty key"})",
      R"({"a":"\u0041\n"})",
      R"({"a":"Rīga"})",
      R"({"a":1})",
      R"({"a":null})",
      R"({"a":{"b":"c"}})",
      "null",
      "",
      "{",
      R"({"a":"1",})",
      R"({"a" "1"})",
      R"({"a":"1")",
      R"(["a"])",
      "{\"a\":\"\x01\"}",
      R"({"a":"1"} junk)",
      R"({"a":"b\"})",
  };
  for (const auto& text : texts) {
    for (const bool filled : {false, true}) {
      SCOPED_TRACE(text + (filled ? " into a filled map" : ""));
      auto tree = decodeBothWays<std::map<std::string, std::string>>(text, filled);
      EXPECT_EQ(tree.fast_r, tree.slow_r);
      // Compared even when decoding failed, so both routes must also leave the same contents
      // behind after an error.
      EXPECT_EQ(tree.fast, tree.slow);
      EXPECT_EQ(tree.fast_opt_r, tree.slow_opt_r);
      EXPECT_EQ(tree.fast_opt, tree.slow_opt);

      auto flat = decodeBothWays<StringMap>(text, filled);
      EXPECT_EQ(flat.fast_r, tree.fast_r);
      EXPECT_EQ(flat.slow_r, tree.slow_r);
      EXPECT_EQ(flat.fast_opt_r, tree.fast_opt_r);
      EXPECT_EQ(flat.slow_opt_r, tree.slow_opt_r);
      EXPECT_EQ(flat.fast, flat.slow);
      EXPECT_EQ(flat.fast_opt, flat.slow_opt);
      // The two map types are compared through their JSON text, which covers key order as well as
      // contents.
      EXPECT_EQ(encode(flat.fast), encode(tree.fast));
      EXPECT_EQ(encode(flat.fast_opt), encode(tree.fast_opt));
      EXPECT_EQ(write(toValue(flat.slow)), write(toValue(tree.slow)));
      for (const auto& [k, v] : tree.fast) EXPECT_EQ(flat.fast.get(k), v) << k;
      EXPECT_EQ(flat.fast.size(), tree.fast.size());
    }
  }
  // get() returns an empty text for a missing key, so only contains() can tell that apart from a
  // key stored with an empty value.
  const StringMap one{{"a", "1"}};
  EXPECT_EQ(one.get("b"), "");
  EXPECT_FALSE(one.contains("b"));
}

}  // namespace

}  // namespace unit_platform_json
