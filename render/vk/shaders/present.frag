#version 450
// Samples the picture; where it is reduced, a box of up to 4 x 4 samples keeps thin lines.
layout(push_constant) uniform Push {
    vec2 scale;
    vec2 offset;
    vec2 texel;
    vec2 ratio;
    float blend;
    float pad;
} pc;

layout(set = 0, binding = 0) uniform sampler2D picture;
layout(location = 0) in vec2 coord;
layout(location = 0) out vec4 color;

void main() {
    if (coord.x < 0.0 || coord.x > 1.0 || coord.y < 0.0 || coord.y > 1.0) discard;
    ivec2 n = ivec2(clamp(ceil(pc.ratio - 0.05), vec2(1.0), vec2(4.0)));
    vec4 c;
    if (n.x == 1 && n.y == 1) {
        c = texture(picture, coord);
    } else {
        vec2 start = coord - (vec2(n) - 1.0) * 0.5 * pc.texel;
        c = vec4(0.0);
        for (int y = 0; y < n.y; ++y)
            for (int x = 0; x < n.x; ++x) c += texture(picture, start + vec2(x, y) * pc.texel);
        c /= float(n.x * n.y);
    }
    if (pc.blend <= 0.5) c.a = 1.0;
    color = c;
}
