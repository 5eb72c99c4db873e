#pragma once
// SPIR-V of the back end's shaders, compiled from shaders/*.vert and *.frag at build time.
#include <vulkan/vulkan.h>

#include <cstddef>

#include "sh4/types.h"

namespace vesta::render::vk {

struct Spirv {
    const u32* words;
    std::size_t bytes;
};

extern const Spirv present_vert;
extern const Spirv present_frag;
extern const Spirv geometry_vert;
extern const Spirv geometry_frag;
extern const Spirv modvol_vert;
extern const Spirv modvol_frag;

// A shader module of the code; VK_NULL_HANDLE when it cannot be made.
VkShaderModule make_shader_module(VkDevice device, const Spirv& code);

}  // namespace vesta::render::vk
