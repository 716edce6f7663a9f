#include "platform/FontFaces.h"

#include <fontconfig/fontconfig.h>

namespace {

// Heavier faces of fonts that cover Chinese are not taken into the font list; Qt emboldens the regular one.
const char kRule[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <selectfont>
    <rejectfont>
      <pattern><patelt name="lang"><string>zh-cn</string></patelt><patelt name="weight"><const>medium</const></patelt></pattern>
      <pattern><patelt name="lang"><string>zh-cn</string></patelt><patelt name="weight"><const>demibold</const></patelt></pattern>
      <pattern><patelt name="lang"><string>zh-cn</string></patelt><patelt name="weight"><const>bold</const></patelt></pattern>
      <pattern><patelt name="lang"><string>zh-cn</string></patelt><patelt name="weight"><const>extrabold</const></patelt></pattern>
      <pattern><patelt name="lang"><string>zh-cn</string></patelt><patelt name="weight"><const>black</const></patelt></pattern>
    </rejectfont>
  </selectfont>
</fontconfig>
)";

} // namespace

void useOneChineseFace() {
    // The system's own configuration (FONTCONFIG_FILE or fonts.conf), then the rule, then the fonts.
    FcConfig* config = FcConfigCreate();
    if (!config)
        return;
    if (FcConfigParseAndLoad(config, nullptr, FcTrue) &&
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kRule), FcTrue) &&
        FcConfigBuildFonts(config))
        FcConfigSetCurrent(config);
    FcConfigDestroy(config);
}
