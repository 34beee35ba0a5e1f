#include "base/json.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <jansson.h>

#include "base/asset_manager.h"
#include "base/string_util.h"

namespace json {

namespace {

constexpr char kNotArrayOrObject[] = "JSON value is not an array or an object";
constexpr char kNotArray[] = "JSON value is not an array";
constexpr char kNotObject[] = "JSON value is not an object";
constexpr char kIndexNotArray[] = "JSON JSON value is not an array";
constexpr char kIndexNotObject[] = "JSON JSON value is not an object";
constexpr char kNotString[] = "JSON value is not a string";
constexpr char kNotBoolean[] = "JSON value is not a boolean";
constexpr char kNotInteger[] = "JSON value is not an integer";
constexpr char kNotNumber[] = "JSON value is not a number";

// Members in insertion order, two-space indentation.
constexpr size_t kDumpFlags = JSON_INDENT(2) | JSON_PRESERVE_ORDER;

[[noreturn]] void fail(const char* message) {
  throw std::runtime_error(message);
}

// A reference for a container to take over; null stays null, which makes the
// library's call fail with -1.
json_t* new_reference(json_t* node) {
  return node ? json_incref(node) : nullptr;
}

}  // namespace

Value::Value() : node_(nullptr) {}

Value::Value(const Value& other) : node_(new_reference(other.node_)) {}

Value::Value(Value&& other) noexcept
    : node_(std::exchange(other.node_, nullptr)) {}

Value::Value(int value) : node_(json_integer(static_cast<json_int_t>(value))) {}

Value::Value(double value) : node_(json_real(value)) {}

Value::Value(const std::string& value)
    : node_(json_stringn(value.data(), value.size())) {}

Value::Value(json_t* node) : node_(new_reference(node)) {}

Value::~Value() {
  json_decref(node_);
}

Value& Value::operator=(const Value& other) {
  json_t* previous = node_;
  node_ = new_reference(other.node_);
  json_decref(previous);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    json_decref(node_);
    node_ = std::exchange(other.node_, nullptr);
  }
  return *this;
}

Value& Value::adopt(json_t* node) {
  node_ = node;
  return *this;
}

int Value::type() const {
  return node_ ? static_cast<int>(json_typeof(node_)) : -1;
}

unsigned long Value::size() const {
  if (json_is_object(node_))
    return json_object_size(node_);
  if (json_is_array(node_))
    return json_array_size(node_);
  fail(kNotArrayOrObject);
}

std::vector<std::string> Value::keys() const {
  if (!json_is_object(node_))
    fail(kNotObject);
  std::vector<std::string> result;
  result.reserve(json_object_size(node_));
  for (void* it = json_object_iter(node_); it;
       it = json_object_iter_next(node_, it))
    result.emplace_back(json_object_iter_key(it));
  return result;
}

Value Value::operator[](unsigned long index) const {
  if (!json_is_array(node_))
    fail(kIndexNotArray);
  return Value(json_array_get(node_, index));
}

Value Value::operator[](const std::string& key) const {
  if (!json_is_object(node_))
    fail(kIndexNotObject);
  // Keys are NUL-terminated inside the library; a key holding a NUL byte
  // cannot name a member.
  if (key.find('\0') != std::string::npos)
    return Value();
  return Value(json_object_get(node_, key.c_str()));
}

int Value::set_value(unsigned long index, const Value& value) {
  if (!json_is_array(node_))
    fail(kNotArray);
  return json_array_set_new(node_, index, new_reference(value.node_));
}

int Value::set_value(const std::string& key, const Value& value) {
  if (!json_is_object(node_))
    fail(kNotObject);
  if (key.find('\0') != std::string::npos)
    return -1;
  return json_object_set_new(node_, key.c_str(), new_reference(value.node_));
}

int Value::append(const Value& value) {
  if (!json_is_array(node_))
    fail(kNotArray);
  return json_array_append_new(node_, new_reference(value.node_));
}

template <>
std::string Value::get<std::string>() {
  if (json_is_null(node_))
    return std::string();
  if (!json_is_string(node_))
    fail(kNotString);
  return std::string(json_string_value(node_));
}

template <>
bool Value::get<bool>() {
  if (!json_is_boolean(node_))
    fail(kNotBoolean);
  return json_is_true(node_);
}

template <>
int Value::get<int>() {
  if (!json_is_integer(node_))
    fail(kNotInteger);
  return static_cast<int>(static_cast<unsigned int>(json_integer_value(node_)));
}

template <>
long long Value::get<long long>() {
  if (!json_is_integer(node_))
    fail(kNotInteger);
  return json_integer_value(node_);
}

template <>
unsigned long Value::get<unsigned long>() {
  if (!json_is_integer(node_))
    fail(kNotInteger);
  return static_cast<unsigned long>(json_integer_value(node_));
}

template <>
float Value::get<float>() {
  if (!json_is_number(node_))
    fail(kNotNumber);
  return static_cast<float>(json_number_value(node_));
}

template <>
double Value::get<double>() {
  if (!json_is_number(node_))
    fail(kNotNumber);
  return json_number_value(node_);
}

std::string Value::dump() const {
  if (!json_is_object(node_) && !json_is_array(node_))
    return std::string();
  char* text = json_dumps(node_, kDumpFlags);
  if (!text)
    return std::string();
  std::string result(text);
  free(text);
  return result;
}

Value parse(const unsigned char* data, unsigned long size) {
  // The library refuses a null buffer even for zero bytes; an empty text
  // must fail as text, not as a bad argument.
  static const char kNoBytes[] = "";
  const char* buffer = kNoBytes;
  if (data) {
    buffer = reinterpret_cast<const char*>(data);
  } else {
    size = 0;
  }
  json_error_t error;
  json_t* node = json_loadb(buffer, size, 0, &error);
  if (!node)
    throw std::runtime_error(std::string("json_loads() error: ") +
                             escape_control_bytes(error.text));
  Value value;
  value.adopt(node);
  return value;
}

Value parse(const std::string& text) {
  return parse(reinterpret_cast<const unsigned char*>(text.data()),
               text.size());
}

Value parse(std::shared_ptr<Asset> asset) {
  if (!asset)
    return parse(nullptr, 0);
  return parse(asset->data_.get(), asset->size_);
}

}  // namespace json
