/*
 * Tests json::parse and json::Value, a reference-counted wrapper over jansson nodes. Parsing
 * accepts only a top-level array or object. Parser failures become std::runtime_error with a fixed
 * prefix. Nodes are read through typed get<T>, arrays are indexed by unsigned long and objects by
 * string, and set_value and append report library failures as -1 instead of throwing. Several
 * tests read the jansson node's refcount directly to check that copies, assignment, moves, adopt
 * and element access each add or drop exactly the references expected. dump gives indented text
 * for containers and an empty string for anything else.
 */
#include "base/json.h"

#include <jansson.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The text of the std::runtime_error that `body` throws; "" when it throws
// none (which fails the test).
template <typename Body>
std::string error_text(Body body) {
  // Only std::runtime_error is caught; any other exception type escapes and fails the test by
  // itself.
  try {
    body();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // Reached only when body returned normally; the empty result then also fails any comparison
  // against an expected message.
  ADD_FAILURE() << "no std::runtime_error thrown";
  return std::string();
}

// The reference count of the node a value holds.
size_t refcount(const json::Value& value) {
  // Reads jansson's refcount field straight from the node, so it counts every holder: the Value
  // itself, any container the node sits in, and any raw json_t owner.
  return value.node()->refcount;
}

TEST(JsonParseTest, AcceptsObjectsAndArraysOnly) {
  struct Case {
    const char* text;
    int type;  // -1: the parse throws
  };
  // Rows with type -1 must be rejected. Rejected inputs include scalars at the top level, blank
  // text, trailing content after a complete value, an unclosed object, a trailing comma, single
  // quotes, an escaped NUL inside a string and a byte that is not valid UTF-8.
  const Case kCases[] = {
      {"[]", json::kArray},
      {"{}", json::kObject},
      {" \n\t{\"a\": [1, 2.5, \"x\", true, false, null]}  \n", json::kObject},
      {"1", -1},
      {"\"text\"", -1},
      {"null", -1},
      {"", -1},
      {"   ", -1},
      {"{} {}", -1},
      {"[] x", -1},
      {"{\"a\": 1", -1},
      {"[1,]", -1},
      {"{'a': 1}", -1},
      {"[\"\\u0000\"]", -1},
      {"[\"\xff\"]", -1},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << kCases[i].text);
    if (kCases[i].type < 0) {
      const std::string text =
          error_text([&] { json::parse(std::string(kCases[i].text)); });
      // rfind starting at 0 can only match at the front, so a result of 0 means the message begins
      // with the prefix; npos or any other value fails.
      EXPECT_EQ(0u, text.rfind("json_loads() error: ", 0)) << text;
      // The parser's own text must follow the prefix, so the message is strictly longer than the
      // prefix alone.
      EXPECT_GT(text.size(), std::string("json_loads() error: ").size())
          << text;
    } else {
      EXPECT_EQ(kCases[i].type,
                json::parse(std::string(kCases[i].text)).type());
    }
  }
}

TEST(JsonParseTest, EmptyArrayHasSizeZero) {
  // A parsed empty array reports size 0 rather than throwing, unlike a Value that holds no node.
  EXPECT_EQ(0u, json::parse(std::string("[]")).size());
}

TEST(JsonParseTest, ErrorCarriesParserTextWithoutPosition) {
  json_error_t error;
  // Calls jansson with the same text and no flags to get its own error text; the wrapper must copy
  // it verbatim after the prefix, adding no line or column.
  ASSERT_EQ(nullptr, json_loads("{} {}", 0, &error));
  EXPECT_EQ(std::string("json_loads() error: ") + error.text,
            error_text([] { json::parse(std::string("{} {}")); }));
}

TEST(JsonParseTest, HonoursByteCount) {
  // Bytes past the count are not part of the text.
  const unsigned char bytes[] = {'[', '1', ']', 'g', 'a',
                                 'r', 'b', 'a', 'g', 'e'};
  // With a count of 3 only "[1]" is read; the trailing bytes would make the text invalid if they
  // were included.
  json::Value value = json::parse(bytes, 3);
  ASSERT_EQ(1u, value.size());
  EXPECT_EQ(1, value[0ul].get<int>());
  // A count that cuts the text short is an error.
  EXPECT_THROW(json::parse(bytes, 2), std::runtime_error);
  // No bytes at all, with or without a buffer.
  EXPECT_THROW(json::parse(bytes, 0), std::runtime_error);
  // A null buffer with a zero count is refused the same way as a zero count over a real buffer.
  EXPECT_THROW(json::parse(nullptr, 0), std::runtime_error);
}

TEST(JsonParseTest, StringWithEmbeddedNulParsesWholeText) {
  // The string overload passes every byte: a NUL inside the text is an
  // error, not the end of the text.
  EXPECT_THROW(json::parse(std::string("[1]\0[2]", 7)), std::runtime_error);
}

TEST(JsonParseTest, RepeatedKeyKeepsFirstPositionAndLastValue) {
  // The second "a" overwrites the first one's value but keeps its slot, so there are two members,
  // not three.
  json::Value value = json::parse(std::string(R"({"a": 1, "b": 2, "a": 3})"));
  EXPECT_EQ(2u, value.size());
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), value.keys());
  EXPECT_EQ(3, value["a"].get<int>());
}

TEST(JsonParseTest, KeysInInsertionOrder) {
  json::Value value =
      json::parse(std::string(R"({"z": 0, "a": 0, "m": 0, "": 0})"));
  // keys() follows insertion order, not sorted order, and includes the empty key.
  EXPECT_EQ((std::vector<std::string>{"z", "a", "m", ""}), value.keys());
  EXPECT_TRUE(json::parse(std::string("{}")).keys().empty());
}

TEST(JsonValueTest, TypesOfParsedNodes) {
  json::Value value =
      json::parse(std::string(R"({"o": {}, "a": [], "s": "", "i": 1, "r": 1.0,
                                  "t": true, "f": false, "n": null})"));
  // The numbers follow jansson's json_type order: object 0, array 1, string 2, integer 3, real 4,
  // true 5, false 6, null 7. type() returns them unchanged.
  const std::pair<const char*, int> kTypes[] = {{"o", 0}, {"a", 1}, {"s", 2},
                                                {"i", 3}, {"r", 4}, {"t", 5},
                                                {"f", 6}, {"n", 7}};
  for (const auto& [key, type] : kTypes) {
    SCOPED_TRACE(key);
    EXPECT_EQ(type, value[key].type());
  }
}

TEST(JsonValueTest, EmptyValueFailsEveryAccess) {
  json::Value empty;
  EXPECT_TRUE(empty.empty());
  // -1 marks a Value that holds no node; it lies outside the range of node types.
  EXPECT_EQ(-1, empty.type());
  // dump on a Value with no node yields an empty string rather than throwing, while every other
  // access throws with its own exact message.
  EXPECT_EQ("", empty.dump());
  EXPECT_EQ("JSON value is not an array or an object",
            error_text([&] { empty.size(); }));
  EXPECT_EQ("JSON value is not an object", error_text([&] { empty.keys(); }));
  EXPECT_EQ("JSON JSON value is not an array", error_text([&] { empty[0ul]; }));
  EXPECT_EQ("JSON JSON value is not an object",
            error_text([&] { empty["a"]; }));
  EXPECT_EQ("JSON value is not an array",
            error_text([&] { empty.set_value(0ul, json::Value(1)); }));
  EXPECT_EQ("JSON value is not an object",
            error_text([&] { empty.set_value("a", json::Value(1)); }));
  EXPECT_EQ("JSON value is not an array",
            error_text([&] { empty.append(json::Value(1)); }));
  EXPECT_EQ("JSON value is not a string",
            error_text([&] { empty.get<std::string>(); }));
  EXPECT_EQ("JSON value is not a boolean",
            error_text([&] { empty.get<bool>(); }));
  EXPECT_EQ("JSON value is not an integer",
            error_text([&] { empty.get<int>(); }));
  EXPECT_EQ("JSON value is not an integer",
            error_text([&] { empty.get<long long>(); }));
  EXPECT_EQ("JSON value is not an integer",
            error_text([&] { empty.get<unsigned long>(); }));
  EXPECT_EQ("JSON value is not a number",
            error_text([&] { empty.get<float>(); }));
  EXPECT_EQ("JSON value is not a number",
            error_text([&] { empty.get<double>(); }));
}

// Each typed read over every node type: the result text for accepted types,
// the exact error otherwise.
TEST(JsonValueTest, TypedReadsAcceptOnlyTheirTypes) {
  // One document holds a member of each node type, so every typed read meets every type once.
  json::Value doc = json::parse(std::string(
      R"({"s": "text", "i": 3, "r": 1.5, "t": true, "f": false, "n": null, "o": {}, "a": []})"));
  struct Case {
    const char* key;
    const char* as_string;  // nullptr: raises
    const char* as_bool;
    const char* as_int;
    const char* as_double;
  };
  const Case kCases[] = {
      {"s", "text", nullptr, nullptr, nullptr},
      {"i", nullptr, nullptr, "3", "3"},
      {"r", nullptr, nullptr, nullptr, "1.5"},
      {"t", nullptr, "1", nullptr, nullptr},
      {"f", nullptr, "0", nullptr, nullptr},
      {"n", "", nullptr, nullptr, nullptr},
      {"o", nullptr, nullptr, nullptr, nullptr},
      {"a", nullptr, nullptr, nullptr, nullptr},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.key);
    // Every key here exists; a missing key would give an empty Value instead.
    json::Value v = doc[c.key];
    if (c.as_string) {
      EXPECT_EQ(c.as_string, v.get<std::string>());
    } else {
      EXPECT_EQ("JSON value is not a string",
                error_text([&] { v.get<std::string>(); }));
    }
    if (c.as_bool) {
      // The table spells booleans as "1" or "0", so the comparison turns that text back into the
      // expected bool.
      EXPECT_EQ(std::string(c.as_bool) == "1", v.get<bool>());
    } else {
      EXPECT_EQ("JSON value is not a boolean",
                error_text([&] { v.get<bool>(); }));
    }
    if (c.as_int) {
      // Only the integer node passes integer reads; the real 1.5 is refused rather than truncated.
      EXPECT_EQ(std::stoi(c.as_int), v.get<int>());
      EXPECT_EQ(std::stoll(c.as_int), v.get<long long>());
      EXPECT_EQ(std::stoul(c.as_int), v.get<unsigned long>());
    } else {
      EXPECT_EQ("JSON value is not an integer",
                error_text([&] { v.get<int>(); }));
      EXPECT_EQ("JSON value is not an integer",
                error_text([&] { v.get<long long>(); }));
      EXPECT_EQ("JSON value is not an integer",
                error_text([&] { v.get<unsigned long>(); }));
    }
    if (c.as_double) {
      // Number reads accept both integer and real nodes, so "i" also reads as 3.0.
      EXPECT_EQ(std::stod(c.as_double), v.get<double>());
      EXPECT_EQ(std::stof(c.as_double), v.get<float>());
    } else {
      EXPECT_EQ("JSON value is not a number",
                error_text([&] { v.get<double>(); }));
      EXPECT_EQ("JSON value is not a number",
                error_text([&] { v.get<float>(); }));
    }
  }
}

TEST(JsonValueTest, IntegerWidths) {
  // 4294967297 is 2^32 + 1 and 2147483648 is 2^31, both past the range of int.
  json::Value doc = json::parse(std::string(
      R"([4294967297, -1, 9223372036854775807, -9223372036854775808, 2147483648])"));
  // int keeps the low 32 bits.
  EXPECT_EQ(1, doc[0ul].get<int>());
  EXPECT_EQ(4294967297LL, doc[0ul].get<long long>());
  EXPECT_EQ(-1, doc[1ul].get<int>());
  // -1 read as unsigned long wraps to all bits set.
  EXPECT_EQ(~0ul, doc[1ul].get<unsigned long>());
  EXPECT_EQ(9223372036854775807LL, doc[2ul].get<long long>());
  EXPECT_EQ(-9223372036854775807LL - 1, doc[3ul].get<long long>());
  // 2^31 keeps its low 32 bits, which read as a signed int are -2^31.
  EXPECT_EQ(-2147483647 - 1, doc[4ul].get<int>());
  // 2^63 − 1 has no exact double, so both sides round to the same double, 2^63.
  EXPECT_DOUBLE_EQ(9223372036854775807.0, doc[2ul].get<double>());
  // Out of the 64-bit range: the parser refuses.
  EXPECT_THROW(json::parse(std::string("[9223372036854775808]")),
               std::runtime_error);
}

TEST(JsonValueTest, StringUpToFirstNul) {
  // The length-5 constructor keeps the bytes past the embedded NUL.
  json::Value value(std::string("ab\0cd", 5));
  ASSERT_FALSE(value.empty());
  EXPECT_EQ(json::kString, value.type());
  EXPECT_EQ("ab", value.get<std::string>());
  // The node stores all five bytes, but get<std::string> returns only "ab", stopping at the first
  // NUL.
  EXPECT_EQ(5u, json_string_length(value.node()));
}

TEST(JsonValueTest, ConstructedNodes) {
  EXPECT_EQ(json::kInteger, json::Value(-5).type());
  EXPECT_EQ(-5LL, json::Value(-5).get<long long>());
  EXPECT_EQ(json::kReal, json::Value(0.25).type());
  EXPECT_EQ(0.25, json::Value(0.25).get<double>());
  EXPECT_EQ("x", json::Value(std::string("x")).get<std::string>());
  // Not UTF-8: the library refuses the node.
  EXPECT_TRUE(json::Value(std::string("\xc3")).empty());
  // A null json_t pointer also gives an empty Value rather than throwing.
  EXPECT_TRUE(json::Value(static_cast<json_t*>(nullptr)).empty());
  // A real that is not finite is refused too.
  EXPECT_TRUE(json::Value(std::nan("")).empty());
}

TEST(JsonValueTest, IndexingWrongContainerRaises) {
  json::Value array = json::parse(std::string("[10, 20, 30]"));
  json::Value object = json::parse(std::string(R"({"0": "zero"})"));
  json::Value text(std::string("s"));
  // The string index never looks into an array, even for digits; the numeric
  // index never looks into an object.
  EXPECT_EQ("JSON JSON value is not an object",
            error_text([&] { array["0"]; }));
  EXPECT_EQ("JSON JSON value is not an array",
            error_text([&] { object[0ul]; }));
  EXPECT_EQ("JSON JSON value is not an array", error_text([&] { text[0ul]; }));
  EXPECT_EQ("JSON value is not an array or an object",
            error_text([&] { text.size(); }));
  EXPECT_EQ("JSON value is not an object", error_text([&] { array.keys(); }));
  EXPECT_EQ("zero", object["0"].get<std::string>());
  EXPECT_EQ(30, array[2ul].get<int>());
  // Index 3 is one past the end of a three-element array; out-of-range reads give an empty Value
  // instead of throwing.
  EXPECT_TRUE(array[3ul].empty());
  EXPECT_TRUE(array[5ul].empty());
  EXPECT_TRUE(object["missing"].empty());
  // A key with an embedded NUL finds nothing, even though its bytes before the NUL match "0".
  EXPECT_TRUE(object[std::string("0\0", 2)].empty());
}

TEST(JsonValueTest, MissingMemberVersusNullMember) {
  json::Value doc = json::parse(std::string(R"({"n": null})"));
  // A JSON null reads as an empty string, while a missing member is an empty Value and refuses the
  // string read.
  EXPECT_EQ("", doc["n"].get<std::string>());
  EXPECT_EQ("JSON value is not a string",
            error_text([&] { doc["absent"].get<std::string>(); }));
}

TEST(JsonValueTest, SetValueOnArray) {
  json::Value array = json::parse(std::string("[1, 2, 3]"));
  json::Value seven(7);
  // set_value returns 0 on success and replaces the element in place; the size stays 3.
  EXPECT_EQ(0, array.set_value(1ul, seven));
  EXPECT_EQ(7, array[1ul].get<int>());
  // Past the end: -1, nothing changes, the argument keeps its reference.
  const size_t before = refcount(seven);
  EXPECT_EQ(-1, array.set_value(5ul, seven));
  // Index 3 equals the size: set_value does not append there, it fails like any index past the
  // end.
  EXPECT_EQ(-1, array.set_value(3ul, seven));
  // A failed set_value takes no reference from its argument.
  EXPECT_EQ(before, refcount(seven));
  EXPECT_EQ(3u, array.size());
  EXPECT_EQ("[\n  1,\n  7,\n  3\n]", array.dump());
  // An empty argument fails inside the library.
  EXPECT_EQ(-1, array.set_value(0ul, json::Value()));
  EXPECT_EQ(1, array[0ul].get<int>());
  // The wrong container type throws instead of returning -1; only failures inside the library give
  // -1.
  EXPECT_EQ("JSON value is not an array", error_text([&] {
              json::parse(std::string("{}")).set_value(0ul, seven);
            }));
}

TEST(JsonValueTest, SetValueOnObjectAndAppend) {
  json::Value object = json::parse(std::string(R"({"b": 1})"));
  json::Value text(std::string("v"));
  // The new key "a" goes after "b"; replacing "b" afterwards keeps its first position.
  EXPECT_EQ(0, object.set_value("a", text));
  EXPECT_EQ(0, object.set_value("b", json::Value(2)));
  EXPECT_EQ(-1, object.set_value("c", json::Value()));
  // A key with an embedded NUL is refused with -1.
  EXPECT_EQ(-1, object.set_value(std::string("d\0e", 3), text));
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), object.keys());
  EXPECT_EQ("{\n  \"b\": 2,\n  \"a\": \"v\"\n}", object.dump());
  // The argument still holds its own reference, shared with the member.
  EXPECT_EQ(2u, refcount(text));
  EXPECT_EQ("JSON value is not an object", error_text([&] {
              json::parse(std::string("[]")).set_value("a", text);
            }));

  json::Value array = json::parse(std::string("[]"));
  // append shares text's node, so the array now also holds a reference to it.
  EXPECT_EQ(0, array.append(text));
  EXPECT_EQ(0, array.append(json::Value(1.5)));
  EXPECT_EQ(-1, array.append(json::Value()));
  // A container cannot hold itself.
  EXPECT_EQ(-1, array.append(array));
  // An object cannot hold itself as a member either.
  EXPECT_EQ(-1, object.set_value("self", object));
  EXPECT_EQ(2u, array.size());
  // append on an object throws rather than returning -1.
  EXPECT_EQ("JSON value is not an array",
            error_text([&] { object.append(text); }));
}

TEST(JsonValueTest, ReferenceCounting) {
  json_t* node = json_array();
  // json_array() returns a fresh node with one reference owned by the test, released at the end
  // with json_decref.
  ASSERT_EQ(1u, node->refcount);
  {
    json::Value borrowed(node);  // takes its own reference
    EXPECT_EQ(2u, node->refcount);
    {
      // Copy construction and copy initialization each add a reference: 2 + 2 = 4. Leaving the
      // block drops both.
      json::Value copy(borrowed);
      json::Value another = copy;
      EXPECT_EQ(4u, node->refcount);
    }
    EXPECT_EQ(2u, node->refcount);
    json::Value assigned;
    assigned = borrowed;
    EXPECT_EQ(3u, node->refcount);
    json::Value& alias = assigned;
    assigned = alias;  // self-assignment keeps the count
    EXPECT_EQ(3u, node->refcount);
    // Assigning a different node releases the old one: 3 → 2.
    assigned = json::Value(1);
    EXPECT_EQ(2u, node->refcount);
    // A move transfers the reference without changing the count and leaves the source empty.
    json::Value moved(std::move(borrowed));
    EXPECT_EQ(2u, node->refcount);
    EXPECT_TRUE(borrowed.empty());  // NOLINT(bugprone-use-after-move)
  }
  // Destroying the emptied borrowed and the moved Value drops the last wrapper reference, back to
  // the test's own 1.
  EXPECT_EQ(1u, node->refcount);
  // adopt takes over the caller's reference.
  json_incref(node);
  {
    json::Value adopted;
    // adopt takes over the reference made by json_incref, so the count stays 2 instead of rising
    // to 3; the destructor then brings it back to 1.
    adopted.adopt(node);
    EXPECT_EQ(2u, node->refcount);
  }
  EXPECT_EQ(1u, node->refcount);
  // Drops the test's own reference, which frees the node.
  json_decref(node);
}

TEST(JsonValueTest, ElementsShareNodesWithTheirContainer) {
  json::Value doc = json::parse(std::string(R"({"list": [1]})"));
  json::Value list = doc["list"];
  // Indexing returns a Value with its own reference next to the container's: 2.
  EXPECT_EQ(2u, refcount(list));
  // Appending through list changes the node that doc holds, since both share it.
  EXPECT_EQ(0, list.append(json::Value(2)));
  EXPECT_EQ(2u, doc["list"].size());
  // The element outlives its container.
  doc = json::Value();
  // Releasing doc frees the object and its reference to the array, leaving list as the only
  // holder.
  EXPECT_EQ(1u, refcount(list));
  EXPECT_EQ(2, list[1ul].get<int>());
}

TEST(JsonValueTest, DumpIndentsAndKeepsOrder) {
  json::Value doc =
      json::parse(std::string(R"({"z": [1, {"y": null}], "a": "\u00e9"})"));
  EXPECT_EQ(
      "{\n  \"z\": [\n    1,\n    {\n      \"y\": null\n    }\n  ],\n  \"a\": "
      "\"\xc3\xa9\"\n}",
      doc.dump());
  // Empty containers print on one line.
  EXPECT_EQ("[]", json::parse(std::string("[]")).dump());
  EXPECT_EQ("{}", json::parse(std::string("{}")).dump());
  // A scalar dumps to an empty string; only containers give text.
  EXPECT_EQ("", json::Value(3).dump());
  // What dump gives parses back to the same text.
  EXPECT_EQ(doc.dump(), json::parse(doc.dump()).dump());
}

}  // namespace
