#version 450
// One triangle that covers the window; the picture spans [-scale, scale] of it.
layout(push_constant) uniform Push {
    vec2 scale;
    vec2 offset;
    vec2 texel;
    vec2 ratio;
    float blend;
    float pad;
} pc;

layout(location = 0) out vec2 coord;

void main() {
    vec2 t = vec2((gl_VertexIndex * 2) & 2, gl_VertexIndex & 2);
    coord = t;
    gl_Position = vec4((t * 2.0 - 1.0) * pc.scale + pc.offset, 0.0, 1.0);
}
