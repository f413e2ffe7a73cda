#version 330

// Window pixels, y down from the top-left corner, to clip space. Texel coordinates pass
// through, kept inside the atlas.
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;

uniform ivec2 viewsize;
uniform ivec2 texturesize;

out vec2 texel;

void main()
{
    vec2 ndc = pos / vec2(viewsize) * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    texel = clamp(uv, vec2(0.0), vec2(texturesize));
}
