#version 450
// Modifier-volume triangles: only their coverage and depth matter, the stencil does the rest.
layout(push_constant) uniform Push {
    vec2 scale;
    vec2 offset;
    int flags;
    float alpha_ref;
} pc;

layout(location = 0) in vec3 position;
layout(location = 0) noperspective out float v_z;

void main() {
    v_z = position.z;
    gl_Position = vec4(position.xy * pc.scale + pc.offset, 0.0, 1.0);
}
