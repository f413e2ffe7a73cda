#version 330

// The atlas holds coverage; the text is drawn in one colour with coverage as alpha.
uniform sampler2DRect atlas;

in vec2 texel;
out vec4 colour;

void main()
{
    colour = vec4(0.95, 0.95, 0.90, texture(atlas, texel).r);
}
