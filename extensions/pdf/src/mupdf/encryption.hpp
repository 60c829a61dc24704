#pragma once

#include "extensions/pdf/src/mupdf/object.hpp"

namespace pdf::mupdf {

enum class Encryption {
    Supported,    // the standard security handler with a method MuPDF implements
    Unsupported,  // another handler, version, revision or crypt filter method
    Damaged,      // required entries missing or malformed
};

// Judges an encryption dictionary from its /Filter, /V, /R, crypt filters and password
// entries, before any password is tried.
Encryption judge(const Obj& encrypt);

}  // namespace pdf::mupdf
