#pragma once

// Names of the embedded icon fonts (Font Awesome Free 5).
namespace IconFontNames {

inline constexpr char FamilyFree[] = "Font Awesome 5 Free";
inline constexpr char FamilyBrands[] = "Font Awesome 5 Brands";
inline constexpr char StyleSolid[] = "Solid";
inline constexpr char StyleRegular[] = "Regular";

inline constexpr char FileFreeSolid[] = ":/fa5/FontAwesome_v5.15.3_Free_Solid900.otf";
inline constexpr char FileFreeRegular[] = ":/fa5/FontAwesome_v5.15.3_Free_Regular400.otf";
inline constexpr char FileBrandsRegular[] = ":/fa5/FontAwesome_v5.15.3_Brands_Regular400.otf";

} // namespace IconFontNames
