#pragma once

// The library's own name; it has no members.
class Quillfen
{
public:
    Quillfen();
    Quillfen& operator=(const Quillfen&);
    Quillfen& operator=(Quillfen&&);
};
