#version 450
// One PowerVR polygon's pixel: tile clip, texture and shading instruction, offset colour, fog,
// the punch-through alpha test, and a depth that grows with 1/w on a logarithmic scale.
layout(push_constant) uniform Push {
    vec2 scale;
    vec2 offset;
    int flags;
    float alpha_ref;
    layout(offset = 32) vec4 vertex_fog;
    vec4 table_fog;
    vec4 clip_rect;
} pc;

layout(set = 0, binding = 0) uniform sampler2D tex;

layout(location = 0) noperspective in vec4 v_base;
layout(location = 1) noperspective in vec4 v_offset;
layout(location = 2) noperspective in vec3 v_uvz;
layout(location = 3) noperspective in float v_fog;

layout(location = 0) out vec4 color;

const int kTextured = 1 << 2;
const int kIgnoreTexAlpha = 1 << 3;
const int kOffset = 1 << 4;
const int kPunchThrough = 1 << 5;
const int kUseAlpha = 1 << 6;
const int kClipOutside = 1 << 9;

void main() {
    int flags = pc.flags;
    if ((flags & kClipOutside) != 0) {
        vec2 p = gl_FragCoord.xy;
        if (p.x >= pc.clip_rect.x && p.x < pc.clip_rect.z && p.y >= pc.clip_rect.y &&
            p.y < pc.clip_rect.w)
            discard;
    }
    float z = v_uvz.z;
    vec4 base = v_base / z;
    vec4 offs = v_offset / z;
    if ((flags & kUseAlpha) == 0) base.a = 1.0;
    int fog_mode = (flags >> 7) & 3;

    vec4 c;
    if ((flags & kTextured) != 0) {
        vec4 t = texture(tex, v_uvz.xy / z);
        if ((flags & kIgnoreTexAlpha) != 0) t.a = 1.0;
        int shading = flags & 3;
        if (shading == 0) {
            c = t;
        } else if (shading == 1) {
            c = vec4(t.rgb * base.rgb, t.a);
        } else if (shading == 2) {
            c = vec4(mix(base.rgb, t.rgb, t.a), base.a);
        } else {
            c = t * base;
        }
    } else if (fog_mode == 3) {
        c = vec4(pc.table_fog.rgb, v_fog);
    } else {
        c = base;
    }
    if ((flags & kOffset) != 0) c.rgb += offs.rgb;

    if (fog_mode == 0) {
        c.rgb = mix(c.rgb, pc.table_fog.rgb, clamp(v_fog, 0.0, 1.0));
    } else if (fog_mode == 1 && (flags & kOffset) != 0) {
        c.rgb = mix(c.rgb, pc.vertex_fog.rgb, clamp(offs.a, 0.0, 1.0));
    }

    if ((flags & kPunchThrough) != 0) {
        float a = round(c.a * 255.0) / 255.0;
        if (a < pc.alpha_ref) discard;
        c.a = 1.0;
    }
    color = clamp(c, 0.0, 1.0);
    gl_FragDepth = log2(1.0 + max(100000.0 * z, -0.999999)) / 34.0;
}
