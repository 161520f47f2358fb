#pragma once

#include <exception>
#include <string>

// The system layer shared by the app and the programs that run without Qt (the Gateway
// launcher): C++ standard library and POSIX only.
namespace pylora::system {

// A failure with an error number and its text: the system's wording of the number unless a
// rule gives its own.
class Failure : public std::exception {
public:
    explicit Failure(int code);
    Failure(int code, std::string text) : m_code(code), m_text(std::move(text)) {}
    int code() const noexcept { return m_code; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    int m_code;
    std::string m_text;
};

// The system's wording of an error number.
std::string errorText(int code);

} // namespace pylora::system
