// json::Value, a reference-counted handle on one JSON node with typed access
// that throws std::runtime_error on a type mismatch, and json::parse, which
// reads JSON text from bytes, a string or an archive asset.
#ifndef BASE_JSON_H_
#define BASE_JSON_H_

#include <memory>
#include <string>
#include <vector>

struct json_t;
class Asset;

namespace json {

// Node types, as type() reports them.
enum Type : int {
  kObject = 0,
  kArray = 1,
  kString = 2,
  kInteger = 3,
  kReal = 4,
  kTrue = 5,
  kFalse = 6,
  kNull = 7,
};

// A JSON node, or no node at all (an empty value, which is not a JSON null).
// Each value holding a node owns one reference to it; copies share the node.
// Every access of the wrong type, and every access to an empty value, throws
// std::runtime_error with a fixed message and leaves the value unchanged.
class Value {
 public:
  // An empty value.
  Value();
  Value(const Value& other);
  Value(Value&& other) noexcept;
  // New integer, real and string nodes. The string keeps every byte,
  // embedded NULs included; text that is not valid UTF-8 gives an empty
  // value.
  explicit Value(int value);
  explicit Value(double value);
  explicit Value(const std::string& value);
  // Shares `node` with the caller: takes a reference of its own. Null gives
  // an empty value.
  explicit Value(json_t* node);
  ~Value();

  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;

  // Takes over a reference the caller owns, without taking another one.
  // For empty values only: a node held before is not released.
  Value& adopt(json_t* node);

  // True when the value holds no node.
  bool empty() const { return node_ == nullptr; }
  json_t* node() const { return node_; }

  // The node's Type; -1 for an empty value.
  int type() const;
  // Member count of an object, element count of an array.
  unsigned long size() const;
  // An object's keys in insertion order.
  std::vector<std::string> keys() const;
  // The element at `index` of an array; empty when `index` is past the end.
  Value operator[](unsigned long index) const;
  // The member `key` of an object; empty when the key is absent.
  Value operator[](const std::string& key) const;

  // Replace an array element, set an object member, append to an array. The
  // argument keeps its own reference. 0 on success; -1 when the library
  // refuses (index past the end, empty argument, a container into itself),
  // leaving the container unchanged.
  int set_value(unsigned long index, const Value& value);
  int set_value(const std::string& key, const Value& value);
  int append(const Value& value);

  // Typed reads. std::string accepts a string (its text up to the first NUL
  // byte) or a JSON null (""); bool a true or false node; the integer types
  // an integer node (int keeps the low 32 bits, unsigned long reads the 64
  // bits as unsigned); float and double an integer or a real node.
  template <typename T>
  T get();

  // Two-space indented text of an object or an array, members in insertion
  // order; "" for any other node and for an empty value.
  std::string dump() const;

 private:
  json_t* node_;
};

template <>
std::string Value::get<std::string>();
template <>
bool Value::get<bool>();
template <>
int Value::get<int>();
template <>
long long Value::get<long long>();
template <>
unsigned long Value::get<unsigned long>();
template <>
float Value::get<float>();
template <>
double Value::get<double>();

// Parses JSON text whose top level is an object or an array, with nothing
// but white space after it. Throws std::runtime_error "json_loads() error: "
// followed by the parser's description when the text does not parse.
Value parse(const unsigned char* data, unsigned long size);
Value parse(const std::string& text);
Value parse(std::shared_ptr<Asset> asset);

}  // namespace json

#endif  // BASE_JSON_H_
