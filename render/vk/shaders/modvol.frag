#version 450
// Black at the shading alpha (1 - shadow): blended over a shadowed pixel it scales the pixel's
// colour by the shadow factor.
layout(push_constant) uniform Push {
    vec2 scale;
    vec2 offset;
    int flags;
    float alpha_ref;
} pc;

layout(location = 0) noperspective in float v_z;
layout(location = 0) out vec4 color;

void main() {
    color = vec4(0.0, 0.0, 0.0, pc.alpha_ref);
    gl_FragDepth = log2(1.0 + max(100000.0 * v_z, -0.999999)) / 34.0;
}
