#version 450
// Guest pixels to clip space without a perspective divide: the PowerVR interpolates in screen
// space, so every attribute is pre-multiplied by 1/w and divided again per fragment.
layout(push_constant) uniform Push {
    vec2 scale;
    vec2 offset;
    int flags;
    float alpha_ref;
    layout(offset = 32) vec4 vertex_fog;
    vec4 table_fog;
    vec4 clip_rect;
} pc;

layout(location = 0) in vec3 position;  // x, y in guest pixels; z = 1/w
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 base;
layout(location = 3) in vec4 offset_color;
layout(location = 4) in float fog;

layout(location = 0) noperspective out vec4 v_base;
layout(location = 1) noperspective out vec4 v_offset;
layout(location = 2) noperspective out vec3 v_uvz;
layout(location = 3) noperspective out float v_fog;

void main() {
    float z = position.z;
    v_base = base * z;
    v_offset = offset_color * z;
    v_uvz = vec3(uv * z, z);
    v_fog = fog;
    gl_Position = vec4(position.xy * pc.scale + pc.offset, 0.0, 1.0);
}
