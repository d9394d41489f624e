/*
 * Defaulted construction and copy and move assignment of Quillfen, member by member.
 */
#include "Quillfen/Quillfen.h"

Quillfen::Quillfen() = default;

Quillfen& Quillfen::operator=(const Quillfen&) = default;

Quillfen& Quillfen::operator=(Quillfen&&) = default;
