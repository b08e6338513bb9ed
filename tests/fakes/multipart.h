// A reader of multipart/form-data bodies as they crossed the wire, written apart from any HTTP
// library so that a test sees exactly what a client sent: the parts in their order, each with
// its name, file name and content type as given.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace glimmora::fakes {

struct FormPartSeen {
    std::string name;
    std::optional<std::string> file_name;  // present only when the part names a file
    std::string content_type;              // "" when the part has none
    std::string data;
};

// The parts of `body` under the boundary of `content_type` ("multipart/form-data; boundary=…"),
// or none when the type is not such a form or the body is not well formed under it.
std::optional<std::vector<FormPartSeen>> parse_multipart(const std::string& content_type, const std::string& body);

}  // namespace glimmora::fakes
