// The strict reader of a stored record. nlohmann's DOM parser silently keeps
// one of two duplicate keys and converts numbers freely, so the record is read
// through its SAX interface, which sees every key and every number as written.
#include "shared_signin/record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

namespace shared_signin {
namespace {

using json = nlohmann::json;

class RecordReader final : public nlohmann::json_sax<json> {
public:
    enum class Field { v, user_id, refresh_token, updated_at, other, none };

    bool null() override { return scalar_of_wrong_type(); }
    bool boolean(bool) override { return scalar_of_wrong_type(); }
    bool binary(binary_t&) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return scalar_of_wrong_type(); }

    bool number_integer(number_integer_t value) override {
        if (depth_ > 1) return true;
        switch (take_field()) {
        case Field::v:
            if (value < 0 || value > 255) return false;
            v_ = static_cast<std::uint8_t>(value);
            return true;
        case Field::updated_at:
            updated_at_ = value;
            return true;
        case Field::other:
            return true;
        default:
            return false;
        }
    }

    bool number_unsigned(number_unsigned_t value) override {
        if (depth_ > 1) return true;
        switch (take_field()) {
        case Field::v:
            if (value > 255) return false;
            v_ = static_cast<std::uint8_t>(value);
            return true;
        case Field::updated_at:
            if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return false;
            updated_at_ = static_cast<std::int64_t>(value);
            return true;
        case Field::other:
            return true;
        default:
            return false;
        }
    }

    bool string(string_t& value) override {
        if (depth_ > 1) return true;
        switch (take_field()) {
        case Field::user_id:
            user_id_ = std::move(value);
            return true;
        case Field::refresh_token:
            refresh_token_ = std::move(value);
            return true;
        case Field::other:
            return true;
        default:
            return false;
        }
    }

    bool start_object(std::size_t) override { return start_container(Form::object); }
    bool start_array(std::size_t) override { return start_container(Form::array); }
    bool end_object() override { return end_container(); }
    bool end_array() override { return end_container(); }

    bool key(string_t& name) override {
        if (depth_ > 1) return true;
        if (!seen_keys_.insert(name).second) return false;  // a key given twice
        if (name == "v") pending_ = Field::v;
        else if (name == "user_id") pending_ = Field::user_id;
        else if (name == "refresh_token") pending_ = Field::refresh_token;
        else if (name == "updated_at") pending_ = Field::updated_at;
        else pending_ = Field::other;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    std::optional<SharedRecord> result() const {
        if (!finished_ || !v_ || !user_id_ || !refresh_token_) return std::nullopt;
        if (form_ == Form::array && (index_ < 3 || index_ > 4)) return std::nullopt;
        return SharedRecord{*v_, *user_id_, *refresh_token_, updated_at_.value_or(0)};
    }

private:
    enum class Form { none, object, array };

    // The field that the scalar now arriving at the top level fills.
    Field take_field() {
        if (form_ == Form::object) return std::exchange(pending_, Field::none);
        switch (index_++) {
        case 0: return Field::v;
        case 1: return Field::user_id;
        case 2: return Field::refresh_token;
        case 3: return Field::updated_at;
        default: return Field::none;  // a fifth element
        }
    }

    bool scalar_of_wrong_type() {
        if (depth_ > 1) return true;
        return take_field() == Field::other;  // only a skipped key takes any type
    }

    bool start_container(Form form) {
        if (depth_ == 0) {
            form_ = form;
            depth_ = 1;
            return true;
        }
        // Inside the record a container is only allowed as the value of a skipped key.
        if (depth_ == 1 && take_field() != Field::other) return false;
        ++depth_;
        return true;
    }

    bool end_container() {
        --depth_;
        if (depth_ == 0) finished_ = true;
        return true;
    }

    Form form_ = Form::none;
    int depth_ = 0;
    bool finished_ = false;
    Field pending_ = Field::none;
    int index_ = 0;
    std::set<std::string> seen_keys_;

    std::optional<std::uint8_t> v_;
    std::optional<std::string> user_id_;
    std::optional<std::string> refresh_token_;
    std::optional<std::int64_t> updated_at_;
};

}  // namespace

std::optional<SharedRecord> shared_record_from_json(std::string_view text) {
    // nlohmann skips a leading byte order mark; the record format does not allow one.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // The JSON reader would take a NUL as the end of the text and ignore what follows.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;

    RecordReader reader;
    bool parsed = false;
    try {
        parsed = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                                 /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!parsed) return std::nullopt;

    auto record = reader.result();
    if (!record || record->v != 1 || !is_valid_user_id(record->user_id) ||
        !is_valid_refresh_token(record->refresh_token)) {
        return std::nullopt;
    }
    return record;
}

}  // namespace shared_signin
