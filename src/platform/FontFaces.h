#pragma once

// The app draws Chinese in one face. Without this, fontconfig gives medium, semi-bold and bold Chinese text a
// CJK font file of its own (Noto Sans CJK's bold one: 1.5 MiB more resident beside the regular one), while the
// regular face drawn emboldened by Qt reads the same at the island's sizes. Fonts of other scripts keep all
// their weights. Call before the application object exists (fontconfig is read when Qt first needs a font);
// it touches only this process, not the programs it starts.
void useOneChineseFace();
