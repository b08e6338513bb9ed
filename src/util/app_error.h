// The core's error value. Display texts are the product's own words; pages receive them
// unchanged through app_error_to_json.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace glimmora {

struct AppError {
    enum class Kind { Msg, UnknownSession, Unsupported, Io, Shell, Image, Json, Windows };
    Kind kind = Kind::Msg;
    // Msg: the text; UnknownSession: the session id; wrapping kinds: the inner error's text.
    std::string detail;

    static AppError msg(std::string text) { return {Kind::Msg, std::move(text)}; }
    static AppError unknown_session(std::string id) { return {Kind::UnknownSession, std::move(id)}; }
    static AppError unsupported() { return {Kind::Unsupported, {}}; }
    static AppError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static AppError shell(std::string text) { return {Kind::Shell, std::move(text)}; }
    static AppError image(std::string text) { return {Kind::Image, std::move(text)}; }
    static AppError json(std::string text) { return {Kind::Json, std::move(text)}; }
    static AppError windows(std::string text) { return {Kind::Windows, std::move(text)}; }

    std::string display() const;
};

// "error de entrada/salida: " + the system's text for errno.
AppError io_error_from_errno(int err);

// A value or an AppError.
template <class T>
class Res {
public:
    Res(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    Res(AppError e) : v_(std::in_place_index<1>, std::move(e)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const AppError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, AppError> v_;
};

struct Ok {};
using VoidRes = Res<Ok>;

}  // namespace glimmora
