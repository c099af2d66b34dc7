#include "driver/params.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "driver/parameter_table.hpp"
#include "model/tracing.hpp"
#include "platform/core/voxel_size.hpp"
#include "platform/system/number_format.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/regular_file.hpp"

namespace glia {

parameter_error_t::parameter_error_t(std::string file, std::optional<std::int64_t> line,
                                     std::string parameter, const std::string& reason)
    : std::runtime_error(file + (line ? ":" + std::to_string(*line) : std::string()) + ": " +
                         (parameter.empty() ? std::string() : parameter + ": ") + reason),
      file_(std::move(file)),
      line_(line),
      parameter_(std::move(parameter)) {}

namespace parameter_file {
namespace {

std::string KindOf(const literal_t& value) {
  switch (value.index()) {
    case 0:
      return "a string";
    case 1:
      return "an integer";
    case 2:
      return "a real number";
    case 3:
      return "True/False";
    default:
      return std::get<array_literal_t>(value).flat ? "a 1-D array" : "a 2-D array";
  }
}

// Thrown while reading one line; turned into a parameter_error_t with the line number.
struct syntax_error_t {
  std::string reason;
};

// The system's calls end a path at a NUL byte: the file used would not be the one named.
void RequireNoNul(std::string_view text) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    throw syntax_error_t{"the string holds a NUL byte (character " + std::to_string(nul + 1) +
                         " of the string); strings cannot hold one"};
}

void RequireFinite(double number) {
  if (!std::isfinite(number))
    throw syntax_error_t{"a finite number is needed, found " + ShortestDecimal(number)};
}

// A value given other than by a line of the file (the Python keywords) held to what a line
// can hold: strings without a NUL byte, finite numbers only.
void RequireFileForm(const literal_t& value) {
  if (const auto* text = std::get_if<string_literal_t>(&value)) RequireNoNul(text->text);
  if (const auto* real = std::get_if<double>(&value)) RequireFinite(*real);
  if (const auto* array = std::get_if<array_literal_t>(&value))
    for (const std::vector<double>& row : array->rows)
      for (const double number : row) RequireFinite(number);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

class line_reader_t {
 public:
  explicit line_reader_t(std::string_view line) : rest_(line) {}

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

  literal_t TakeValue() {
    const char c = Peek();
    if (c == '"' || c == '\'') return TakeString();
    if (c == '[') return TakeArray();
    if (IsNameStart(c)) {
      const std::string_view word = TakeName();
      if (word == "True") return true;
      if (word == "False") return false;
      throw syntax_error_t{"'" + std::string(word) +
                           "' is not a value (strings need quotes; switches are True or False)"};
    }
    if (c == '\0') throw syntax_error_t{"the value is missing"};
    const std::variant<std::int64_t, double> number = TakeNumber();
    if (number.index() == 0) return std::get<0>(number);
    return std::get<1>(number);
  }

 private:
  string_literal_t TakeString() {
    const char quote = rest_.front();
    rest_.remove_prefix(1);
    const std::size_t end = rest_.find(quote);
    if (end == std::string_view::npos) throw syntax_error_t{"the string has no closing quote"};
    RequireNoNul(rest_.substr(0, end));
    string_literal_t value{std::string(rest_.substr(0, end))};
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
    if (digits == 0)
      throw syntax_error_t{"'" + std::string(start.substr(0, 20)) + "' is not a value"};
    if (Peek() == 'e' || Peek() == 'E') {
      rest_.remove_prefix(1);
      if (Peek() == '+' || Peek() == '-') rest_.remove_prefix(1);
      if (TakeWhile(&IsDigit).empty())
        throw syntax_error_t{"the exponent of the number has no digits"};
      integral = false;
    }
    const std::string_view body = unsigned_start.substr(0, unsigned_start.size() - rest_.size());
    // from_chars takes a leading '-' but not '+'.
    std::string text = (negative ? "-" : "") + std::string(body);
    if (integral) {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc() || end != text.data() + text.size())
        throw syntax_error_t{"the integer " + text + " is out of range"};
      return value;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
      throw syntax_error_t{"the number " + text + " is out of range"};
    return value;
  }

  double TakeArrayNumber() {
    SkipBlanks();
    const char c = Peek();
    if (c == '[') throw syntax_error_t{"arrays of more than two dimensions are not supported"};
    if (!(IsDigit(c) || c == '+' || c == '-' || c == '.'))
      throw syntax_error_t{"an array holds numbers only"};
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
        throw syntax_error_t{AtEnd() ? "the array has no closing bracket"
                                     : "expected ',' or ']' in the array"};
    }
  }

  array_literal_t TakeArray() {
    rest_.remove_prefix(1);
    array_literal_t array;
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
      if (has_rows && has_numbers) throw syntax_error_t{"the array mixes numbers and rows"};
    });
    array.flat = has_numbers;
    return array;
  }

  std::string_view rest_;
};

// The value converted to the parameter's kind; a syntax_error_t when it has another kind.
std::string AsString(const literal_t& value) {
  if (const auto* text = std::get_if<string_literal_t>(&value)) return text->text;
  throw syntax_error_t{"a quoted string is needed, found " + KindOf(value)};
}

bool AsSwitch(const literal_t& value) {
  if (const auto* text = std::get_if<string_literal_t>(&value)) return !text->text.empty();
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer != 0;
  if (const auto* real = std::get_if<double>(&value)) return *real != 0.0;
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  throw syntax_error_t{"a switch is True, False, a number or a string, found " + KindOf(value)};
}

double AsReal(const literal_t& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  if (const auto* real = std::get_if<double>(&value)) return *real;
  throw syntax_error_t{"a number is needed, found " + KindOf(value)};
}

std::int64_t AsInteger(const literal_t& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  throw syntax_error_t{"an integer is needed, found " + KindOf(value)};
}

selem_h AsSelem(const literal_t& value) {
  const auto* array = std::get_if<array_literal_t>(&value);
  if (array == nullptr || array->flat)
    throw syntax_error_t{"a 2-D array such as [[0, 1, 0], [1, 1, 1], [0, 1, 0]] is needed, found " +
                         KindOf(value)};
  const std::vector<std::vector<double>>& rows = array->rows;
  if (rows.empty() || rows.front().empty())
    throw syntax_error_t{"the structuring element is empty"};
  for (std::size_t r = 1; r < rows.size(); ++r)
    if (rows[r].size() != rows.front().size())
      throw syntax_error_t{"the structuring element is ragged: row " + std::to_string(r + 1) +
                           " has length " + std::to_string(rows[r].size()) + ", row 1 length " +
                           std::to_string(rows.front().size())};
  const bool any_on = std::any_of(rows.begin(), rows.end(), [](const std::vector<double>& row) {
    return std::any_of(row.begin(), row.end(), [](double v) { return v != 0.0; });
  });
  if (!any_on) throw syntax_error_t{"the structuring element has no non-zero entry"};
  if (rows.size() > max_selem_side_c || rows.front().size() > max_selem_side_c)
    throw syntax_error_t{"the structuring element of " + std::to_string(rows.size()) + " x " +
                         std::to_string(rows.front().size()) + " is larger than " +
                         std::to_string(max_selem_side_c) + " x " +
                         std::to_string(max_selem_side_c) +
                         ", the largest this program takes (the soma stage's time grows with "
                         "its number of entries)"};
  return rows;
}

std::string AsFolder(const literal_t& value) {
  std::string folder = AsString(value);
  if (folder.empty()) throw syntax_error_t{"the output folder is an empty string"};
  return folder;
}

std::int64_t AsThreadCount(const literal_t& value) {
  const std::int64_t count = AsInteger(value);
  if (count < 1)
    throw syntax_error_t{"a positive number of threads is needed, found " + std::to_string(count)};
  return count;
}

std::array<double, 3> AsVoxelSize(const literal_t& value) {
  const auto* array = std::get_if<array_literal_t>(&value);
  const std::string form =
      "three positive numbers, depth, row and column in micrometres, "
      "such as [1.0, 0.2, 0.2], are needed";
  if (array == nullptr || !array->flat) throw syntax_error_t{form + ", found " + KindOf(value)};
  const std::vector<double>& sizes = array->rows.front();
  if (sizes.size() != 3)
    throw syntax_error_t{form + ", found " + std::to_string(sizes.size()) + " numbers"};
  for (const double size : sizes)
    if (!(size > 0.0) || !std::isfinite(size))
      throw syntax_error_t{form + ", found " + ShortestDecimal(size)};
  for (const double size : sizes)
    if (!VoxelExtentUsable(size))
      throw syntax_error_t{"the voxel size " + ShortestDecimal(size) + " is outside " +
                           ShortestDecimal(min_voxel_extent_um_c) + " to " +
                           ShortestDecimal(max_voxel_extent_um_c) + " micrometres"};
  return {sizes[0], sizes[1], sizes[2]};
}

double AsClipPercentile(const literal_t& value) {
  const double percentile = AsReal(value);
  if (!(percentile > 50.0 && percentile < 100.0))
    throw syntax_error_t{"a percentile above 50 and below 100, such as 99.99, is needed, found " +
                         ShortestDecimal(percentile)};
  return percentile;
}

double AsShollStep(const literal_t& value) {
  const double step = AsReal(value);
  if (!(step > 0.0) || !std::isfinite(step))
    throw syntax_error_t{"the Sholl step must be a positive finite number, found " +
                         ShortestDecimal(step)};
  return step;
}

region_setting_t AsRegion(const literal_t& value) {
  const std::string form =
      "\"all\" or three half-open index ranges [[d0, d1], [r0, r1], [c0, c1]] (depth, row, "
      "column; 0 <= start < stop) are needed";
  if (const auto* text = std::get_if<string_literal_t>(&value)) {
    if (text->text == "all") return {true, {}};
    throw syntax_error_t{form + ", found '" + text->text + "'"};
  }
  const auto* array = std::get_if<array_literal_t>(&value);
  if (array == nullptr || array->flat || array->rows.size() != 3)
    throw syntax_error_t{form + ", found " + KindOf(value) +
                         (array != nullptr && !array->flat
                              ? " of " + std::to_string(array->rows.size()) + " rows"
                              : std::string())};
  region_setting_t region;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const std::vector<double>& range = array->rows[axis];
    if (range.size() != 2)
      throw syntax_error_t{form + ", found a range of " + std::to_string(range.size()) +
                           " numbers"};
    for (std::size_t k = 0; k < 2; ++k) {
      const double bound = range[k];
      if (!(bound >= 0.0) || bound != std::floor(bound) || bound > 9.0e15)
        throw syntax_error_t{form + ", found " + ShortestDecimal(bound)};
      region.ranges[axis][k] = static_cast<std::int64_t>(bound);
    }
    if (region.ranges[axis][0] >= region.ranges[axis][1])
      throw syntax_error_t{form + ", found the empty range [" +
                           std::to_string(region.ranges[axis][0]) + ", " +
                           std::to_string(region.ranges[axis][1]) + "]"};
  }
  return region;
}

std::int64_t AsCount(const literal_t& value, std::int64_t least, const char* what) {
  const std::int64_t count = AsInteger(value);
  if (count < least) throw syntax_error_t{std::string(what) + ", found " + std::to_string(count)};
  return count;
}

std::string AsTracingMode(const literal_t& value) {
  const std::string mode = AsString(value);
  if (std::find(tracing_modes_c.begin(), tracing_modes_c.end(), mode) == tracing_modes_c.end())
    throw syntax_error_t{"the tracing mode is \"design\" or \"sensitive\", found '" + mode + "'"};
  return mode;
}

// "none" (an empty element) or a per-slice structuring element as soma_selem_c takes it.
selem_h AsCleaning(const literal_t& value) {
  if (const auto* text = std::get_if<string_literal_t>(&value)) {
    if (text->text == "none") return {};
    throw syntax_error_t{
        "\"none\" or a 2-D array such as [[0, 1, 0], [1, 1, 1], [0, 1, 0]] is "
        "needed, found '" +
        text->text + "'"};
  }
  return AsSelem(value);
}

std::array<std::int64_t, 3> AsTopHatWindow(const literal_t& value) {
  const std::string form =
      "three integers from 1 to 31, depths, rows and columns of the window, such as [2, 2, 2], "
      "are needed";
  const auto* array = std::get_if<array_literal_t>(&value);
  if (array == nullptr || !array->flat) throw syntax_error_t{form + ", found " + KindOf(value)};
  const std::vector<double>& sides = array->rows.front();
  if (sides.size() != 3)
    throw syntax_error_t{form + ", found " + std::to_string(sides.size()) + " numbers"};
  std::array<std::int64_t, 3> window{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (!(sides[axis] >= 1.0 && sides[axis] <= 31.0) || sides[axis] != std::floor(sides[axis]))
      throw syntax_error_t{form + ", found " + ShortestDecimal(sides[axis])};
    window[axis] = static_cast<std::int64_t>(sides[axis]);
  }
  if (window == std::array<std::int64_t, 3>{1, 1, 1})
    throw syntax_error_t{"a top-hat window of 1 x 1 x 1 leaves nothing of the volume"};
  return window;
}

void Assign(run_parameters_t& parameters, std::string_view name, const literal_t& value) {
  if (name == "data_path")
    parameters.data_path = AsString(value);
  else if (name == "with_plot")
    parameters.with_plot = AsSwitch(value);
  else if (name == "soma_low_c")
    parameters.soma_low_c = AsReal(value);
  else if (name == "soma_high_c")
    parameters.soma_high_c = AsReal(value);
  else if (name == "ext_low_c")
    parameters.ext_low_c = AsReal(value);
  else if (name == "ext_high_c")
    parameters.ext_high_c = AsReal(value);
  else if (name == "soma_selem_c")
    parameters.soma_selem_c = AsSelem(value);
  else if (name == "max_straight_sq_dist_c")
    parameters.max_straight_sq_dist_c = AsReal(value);
  else if (name == "max_weighted_length_c")
    parameters.max_weighted_length_c = AsReal(value);
  else if (name == "min_area_c")
    parameters.min_area_c = AsInteger(value);
  else if (name == "in_parallel")
    parameters.in_parallel = AsSwitch(value);
  else if (name == "output_dir")
    parameters.output_dir = AsFolder(value);
  else if (name == "voxel_size")
    parameters.voxel_size = AsVoxelSize(value);
  else if (name == "sholl_step_um")
    parameters.sholl_step_um = AsShollStep(value);
  else if (name == "report")
    parameters.report = AsSwitch(value);
  else if (name == "strict")
    parameters.strict = AsSwitch(value);
  else if (name == "region")
    parameters.region = AsRegion(value);
  else if (name == "channel")
    parameters.channel = AsCount(value, 1, "channels count from 1");
  else if (name == "time_point")
    parameters.time_point = AsCount(value, 1, "time points count from 1");
  else if (name == "resolution_level")
    parameters.resolution_level =
        AsCount(value, 0, "resolution levels count from 0 (the full resolution)");
  else if (name == "threads")
    parameters.threads = AsThreadCount(value);
  else if (name == "tracing")
    parameters.tracing = AsTracingMode(value);
  else if (name == "ext_min_size")
    parameters.ext_min_size = AsCount(value, 0, "the extension size counts voxels from 0");
  else if (name == "ext_cleaning")
    parameters.ext_cleaning = AsCleaning(value);
  else if (name == "ext_top_hat")
    parameters.ext_top_hat = AsTopHatWindow(value);
  else if (name == "smoothed_length")
    parameters.smoothed_length = AsSwitch(value);
  else if (name == "split_at_junctions")
    parameters.split_at_junctions = AsSwitch(value);
  else if (name == "clip_percentile")
    parameters.clip_percentile = AsClipPercentile(value);
}

bool IsSwitch(std::string_view name) {
  return name == "with_plot" || name == "in_parallel" || name == "strict" || name == "report" ||
         name == "smoothed_length" || name == "split_at_junctions";
}

std::vector<std::string_view> KnownNames() {
  std::vector<std::string_view> names;
  for (const parameter_table::parameter_t& entry : parameter_table::Parameters())
    names.push_back(entry.name);
  return names;
}

}  // namespace

parameter_reading_t ParsedWithWarnings(std::string_view text, const std::string& file_name) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());

  parameter_reading_t reading;
  run_parameters_t& parameters = reading.parameters;
  parameter_lines_t& lines = reading.lines;
  const std::span<const parameter_table::parameter_t> table = parameter_table::Parameters();
  std::vector<bool> set(table.size());
  std::int64_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    line_reader_t reader(line);
    reader.SkipBlanks();
    if (reader.AtEnd() || reader.Peek() == '#') continue;
    const std::string name(reader.TakeName());
    const parameter_table::parameter_t* entry = parameter_table::Find(name);
    const bool known = entry != nullptr;
    reader.SkipBlanks();
    if (name.empty() || !reader.Take('='))
      // Without '=' the first word is not known to be a name unless it is a parameter's.
      throw parameter_error_t(file_name, line_number, known ? name : std::string(),
                              "the line does not parse: expected 'name = value'");
    try {
      reader.SkipBlanks();
      const literal_t value = reader.TakeValue();
      reader.SkipBlanks();
      if (!reader.AtEnd() && reader.Peek() != '#')
        throw syntax_error_t{"unexpected text after the value: '" +
                             std::string(reader.Rest().substr(0, 30)) + "'"};
      const std::string where = file_name + ":" + std::to_string(line_number) + ": " + name + ": ";
      if (!known) {
        reading.warnings.push_back(where + parameter_warnings::UnknownName(name, KnownNames()));
        continue;
      }
      if (IsSwitch(name))
        if (const auto* text = std::get_if<string_literal_t>(&value))
          reading.warnings.push_back(where + parameter_warnings::SwitchAsString(text->text));
      Assign(parameters, name, value);
      lines[name] = line_number;
      set[static_cast<std::size_t>(entry - table.data())] = true;
    } catch (const syntax_error_t& error) {
      throw parameter_error_t(file_name, line_number, name, error.reason);
    }
  }

  RequireSet([&](std::string_view name) { return set[parameter_table::Find(name) - table.data()]; },
             file_name);
  for (std::string& warning : parameter_warnings::OfValues(parameters, lines, file_name))
    reading.warnings.push_back(std::move(warning));
  return reading;
}

void AssignValue(run_parameters_t& parameters, std::string_view name, const literal_t& value,
                 const std::string& source) {
  if (parameter_table::Find(name) == nullptr)
    throw std::invalid_argument("'" + std::string(name) + "' is not a parameter");
  try {
    RequireFileForm(value);
    Assign(parameters, name, value);
  } catch (const syntax_error_t& error) {
    throw parameter_error_t(source, std::nullopt, std::string(name), error.reason);
  }
}

void RequireSet(const std::function<bool(std::string_view name)>& is_set,
                const std::string& source) {
  std::string missing;
  int missing_count = 0;
  for (const parameter_table::parameter_t& entry : parameter_table::Parameters())
    if (entry.need == parameter_table::need_t::required && !is_set(entry.name)) {
      missing += (missing.empty() ? "" : ", ") + std::string(entry.name);
      ++missing_count;
    }
  if (missing_count > 0)
    throw parameter_error_t(
        source, std::nullopt, missing,
        missing_count == 1 ? "required parameter not set" : "required parameters not set");
}

run_parameters_t Parsed(std::string_view text, const std::string& file_name) {
  return ParsedWithWarnings(text, file_name).parameters;
}

parameter_reading_t ReadWithWarnings(const std::filesystem::path& path) {
  std::string text;
  try {
    text = RegularFileText(path);
  } catch (const unreadable_file_t& error) {
    throw std::runtime_error("cannot read parameter file " + Quoted(path) + ": " + error.reason());
  }
  return ParsedWithWarnings(text, path.string());
}

run_parameters_t Read(const std::filesystem::path& path) {
  return ReadWithWarnings(path).parameters;
}

}  // namespace parameter_file
}  // namespace glia
