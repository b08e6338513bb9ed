/*
 * Builds the display text of an error: a plain message passes unchanged, while most other kinds
 * put a fixed prefix before the detail.
 */
#include "util/app_error.h"

#include <cstring>

namespace glimmora {

std::string AppError::display() const {
    switch (kind) {
        case Kind::Msg: return detail;
        case Kind::UnknownSession: return "sesión desconocida: " + detail;
        case Kind::Unsupported: return "esta función solo está implementada en Windows";
        case Kind::Io: return "error de entrada/salida: " + detail;
        case Kind::Shell: return "error del shell de la ventana web: " + detail;
        case Kind::Image: return "error de imagen: " + detail;
        case Kind::Json: return "error de JSON: " + detail;
        case Kind::Windows: return "error de Windows: " + detail;
    }
    // Reached only when kind holds none of the listed values; every enumerator returns above.
    return detail;
}

AppError io_error_from_errno(int err) { return AppError::io(std::strerror(err)); }

}  // namespace glimmora
