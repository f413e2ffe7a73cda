// Debian's libimgui.a is built against the system's stb headers and leaves their definitions to
// the program (imgui.pc requires stb): stb_truetype and stb_rect_pack for ImGui's font atlas.
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
