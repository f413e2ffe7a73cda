#version 330

// The atlas holds coverage. The text is white, which reads well on the grey background, and its
// alpha is the coverage, so blending lays it over whatever is below.
uniform sampler2DRect atlas;

in vec2 texel;
out vec4 colour;

void main()
{
    colour = vec4(1.0, 1.0, 1.0, texture(atlas, texel).r);
}
