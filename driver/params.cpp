#include "driver/params.hpp"

#include <charconv>
#include <cmath>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "driver/parameter_table.hpp"
#include "platform/system/number_format.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/regular_file.hpp"

namespace glia {

ParameterError::ParameterError(std::string file, std::optional<std::int64_t> line,
                               std::string parameter, const std::string& reason)
    : InputError(file + (line ? ":" + std::to_string(*line) : std::string()) + ": " +
                 (parameter.empty() ? std::string() : parameter + ": ") + reason),
      file_(std::move(file)),
      line_(line),
      parameter_(std::move(parameter)) {}

namespace parameter_file {
namespace {

// The system's calls end a path at a NUL byte: the file used would not be the one named.
void RequireNoNul(std::string_view text) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    throw Refusal{"the string holds a NUL byte (character " + std::to_string(nul + 1) +
                  " of the string); strings cannot hold one"};
}

void RequireFinite(double number) {
  if (!std::isfinite(number))
    throw Refusal{"a finite number is needed, found " + ShortestDecimal(number)};
}

// A value given other than by a line of the file (the Python keywords) held to what a line
// can hold: strings without a NUL byte, finite numbers only.
void RequireFileForm(const ParameterLiteral& value) {
  if (const auto* text = std::get_if<StringLiteral>(&value)) RequireNoNul(text->text);
  if (const auto* real = std::get_if<double>(&value)) RequireFinite(*real);
  if (const auto* array = std::get_if<ArrayLiteral>(&value))
    for (const std::vector<double>& row : array->rows)
      for (const double number : row) RequireFinite(number);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

class LineReader {
 public:
  explicit LineReader(std::string_view line) : rest_(line) {}

  void SkipBlanks() {
    while (!rest_.empty() && IsBlank(rest_.front())) rest_.remove_prefix(1);
  }
  [[nodiscard]] bool AtEnd() const { return rest_.empty(); }
  [[nodiscard]] char Peek() const { return rest_.empty() ? '\0' : rest_.front(); }
  [[nodiscard]] std::string_view Rest() const { return rest_; }

  bool Take(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  std::string_view TakeWhile(bool (*accept)(char)) {
    std::size_t n = 0;
    while (n < rest_.size() && accept(rest_[n])) ++n;
    const std::string_view taken = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return taken;
  }

  std::string_view TakeName() {
    if (!IsNameStart(Peek())) return {};
    return TakeWhile(&IsNameChar);
  }

  ParameterLiteral TakeValue() {
    const char c = Peek();
    if (c == '"' || c == '\'') return TakeString();
    if (c == '[') return TakeArray();
    if (IsNameStart(c)) {
      const std::string_view word = TakeName();
      if (word == "True") return true;
      if (word == "False") return false;
      throw Refusal{"'" + std::string(word) +
                    "' is not a value (strings need quotes; switches are True or False)"};
    }
    if (c == '\0') throw Refusal{"the value is missing"};
    const std::variant<std::int64_t, double> number = TakeNumber();
    if (number.index() == 0) return std::get<0>(number);
    return std::get<1>(number);
  }

 private:
  StringLiteral TakeString() {
    const char quote = rest_.front();
    rest_.remove_prefix(1);
    const std::size_t end = rest_.find(quote);
    if (end == std::string_view::npos) throw Refusal{"the string has no closing quote"};
    RequireNoNul(rest_.substr(0, end));
    StringLiteral value{std::string(rest_.substr(0, end))};
    rest_.remove_prefix(end + 1);
    return value;
  }

  // [+-]digits[.digits][(e|E)[+-]digits] with at least one mantissa digit; an integer when
  // it has neither a decimal point nor an exponent.
  std::variant<std::int64_t, double> TakeNumber() {
    const std::string_view start = rest_;
    const bool negative = Peek() == '-';
    if (Peek() == '+' || Peek() == '-') rest_.remove_prefix(1);
    const std::string_view unsigned_start = rest_;
    std::size_t digits = TakeWhile(&IsDigit).size();
    bool integral = true;
    if (Take('.')) {
      integral = false;
      digits += TakeWhile(&IsDigit).size();
    }
    if (digits == 0) throw Refusal{"'" + std::string(start.substr(0, 20)) + "' is not a value"};
    if (Peek() == 'e' || Peek() == 'E') {
      rest_.remove_prefix(1);
      if (Peek() == '+' || Peek() == '-') rest_.remove_prefix(1);
      if (TakeWhile(&IsDigit).empty()) throw Refusal{"the exponent of the number has no digits"};
      integral = false;
    }
    const std::string_view body = unsigned_start.substr(0, unsigned_start.size() - rest_.size());
    // from_chars takes a leading '-' but not '+'.
    std::string text = (negative ? "-" : "") + std::string(body);
    if (integral) {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc() || end != text.data() + text.size())
        throw Refusal{"the integer " + text + " is out of range"};
      return value;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
      throw Refusal{"the number " + text + " is out of range"};
    return value;
  }

  double TakeArrayNumber() {
    SkipBlanks();
    const char c = Peek();
    if (c == '[') throw Refusal{"arrays of more than two dimensions are not supported"};
    if (!(IsDigit(c) || c == '+' || c == '-' || c == '.'))
      throw Refusal{"an array holds numbers only"};
    const std::variant<std::int64_t, double> number = TakeNumber();
    if (number.index() == 0) return static_cast<double>(std::get<0>(number));
    return std::get<1>(number);
  }

  // Items separated by commas up to the closing bracket; `take_item` reads one item.
  template <class TakeItem>
  void TakeItems(TakeItem take_item) {
    SkipBlanks();
    if (Take(']')) return;
    while (true) {
      take_item();
      SkipBlanks();
      if (Take(']')) return;
      if (!Take(','))
        throw Refusal{AtEnd() ? "the array has no closing bracket"
                              : "expected ',' or ']' in the array"};
    }
  }

  ArrayLiteral TakeArray() {
    rest_.remove_prefix(1);
    ArrayLiteral array;
    bool has_rows = false;
    bool has_numbers = false;
    TakeItems([&] {
      SkipBlanks();
      if (Take('[')) {
        has_rows = true;
        std::vector<double>& row = array.rows.emplace_back();
        TakeItems([&] { row.push_back(TakeArrayNumber()); });
      } else {
        has_numbers = true;
        if (array.rows.empty()) array.rows.emplace_back();
        array.rows.front().push_back(TakeArrayNumber());
      }
      if (has_rows && has_numbers) throw Refusal{"the array mixes numbers and rows"};
    });
    array.flat = has_numbers;
    return array;
  }

  std::string_view rest_;
};

std::vector<std::string_view> KnownNames() {
  std::vector<std::string_view> names;
  for (const parameter_table::Parameter& entry : parameter_table::Parameters())
    names.push_back(entry.name);
  return names;
}

}  // namespace

ParameterReading ParsedWithWarnings(std::string_view text, const std::string& file_name) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());

  ParameterReading reading;
  RunParameters& parameters = reading.parameters;
  ParameterLines& lines = reading.lines;
  const std::span<const parameter_table::Parameter> table = parameter_table::Parameters();
  std::vector<bool> set(table.size());
  std::int64_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    LineReader reader(line);
    reader.SkipBlanks();
    if (reader.AtEnd() || reader.Peek() == '#') continue;
    const std::string name(reader.TakeName());
    const parameter_table::Parameter* entry = parameter_table::Find(name);
    const bool known = entry != nullptr;
    reader.SkipBlanks();
    if (name.empty() || !reader.Take('='))
      // Without '=' the first word is not known to be a name unless it is a parameter's.
      throw ParameterError(file_name, line_number, known ? name : std::string(),
                           "the line does not parse: expected 'name = value'");
    try {
      reader.SkipBlanks();
      const ParameterLiteral value = reader.TakeValue();
      reader.SkipBlanks();
      if (!reader.AtEnd() && reader.Peek() != '#')
        throw Refusal{"unexpected text after the value: '" +
                      std::string(reader.Rest().substr(0, 30)) + "'"};
      const std::string where = file_name + ":" + std::to_string(line_number) + ": " + name + ": ";
      if (!known) {
        reading.warnings.push_back(where + parameter_warnings::UnknownName(name, KnownNames()));
        continue;
      }
      if (entry->kind == parameter_table::Kind::switch_value)
        if (const auto* text = std::get_if<StringLiteral>(&value))
          reading.warnings.push_back(where + parameter_warnings::SwitchAsString(text->text));
      entry->assign(parameters, value);
      lines[name] = line_number;
      set[static_cast<std::size_t>(entry - table.data())] = true;
    } catch (const Refusal& error) {
      throw ParameterError(file_name, line_number, name, error.reason);
    }
  }

  RequireSet([&](std::string_view name) { return set[parameter_table::Find(name) - table.data()]; },
             file_name);
  for (std::string& warning : parameter_warnings::OfValues(parameters, lines, file_name))
    reading.warnings.push_back(std::move(warning));
  return reading;
}

void AssignValue(RunParameters& parameters, std::string_view name, const ParameterLiteral& value,
                 const std::string& source) {
  const parameter_table::Parameter* entry = parameter_table::Find(name);
  if (entry == nullptr)
    throw std::invalid_argument("'" + std::string(name) + "' is not a parameter");
  try {
    RequireFileForm(value);
    entry->assign(parameters, value);
  } catch (const Refusal& error) {
    throw ParameterError(source, std::nullopt, std::string(name), error.reason);
  }
}

void RequireSet(const std::function<bool(std::string_view name)>& is_set,
                const std::string& source) {
  std::string missing;
  int missing_count = 0;
  for (const parameter_table::Parameter& entry : parameter_table::Parameters())
    if (entry.need == parameter_table::Need::required && !is_set(entry.name)) {
      missing += (missing.empty() ? "" : ", ") + std::string(entry.name);
      ++missing_count;
    }
  if (missing_count > 0)
    throw ParameterError(
        source, std::nullopt, missing,
        missing_count == 1 ? "required parameter not set" : "required parameters not set");
}

RunParameters Parsed(std::string_view text, const std::string& file_name) {
  return ParsedWithWarnings(text, file_name).parameters;
}

ParameterReading ReadWithWarnings(const std::filesystem::path& path) {
  std::string text;
  try {
    text = RegularFileText(path);
  } catch (const UnreadableFile& error) {
    throw InputError("cannot read parameter file " + Quoted(path) + ": " + error.reason(), true);
  }
  return ParsedWithWarnings(text, path.string());
}

RunParameters Read(const std::filesystem::path& path) { return ReadWithWarnings(path).parameters; }

}  // namespace parameter_file
}  // namespace glia
