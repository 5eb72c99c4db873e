/*
 * Embeds the compiled SPIR-V of the vertex and fragment shaders in the program and turns such code
 * into Vulkan shader modules. The word arrays stay private here; other code reaches them through
 * the Spirv constants, which pair a pointer with a size.
 */
#include "render/vk/shaders.h"

namespace vesta::render::vk {
namespace {

// glslc writes the words as a comma-separated list of numbers.
alignas(4) const u32 kPresentVert[] = {
#include "present_vert.inc"
};
alignas(4) const u32 kPresentFrag[] = {
#include "present_frag.inc"
};
alignas(4) const u32 kGeometryVert[] = {
#include "geometry_vert.inc"
};
alignas(4) const u32 kGeometryFrag[] = {
#include "geometry_frag.inc"
};
alignas(4) const u32 kModvolVert[] = {
#include "modvol_vert.inc"
};
alignas(4) const u32 kModvolFrag[] = {
#include "modvol_frag.inc"
};

}  // namespace

// sizeof gives bytes, the unit codeSize expects: 100 words make 400.
const Spirv present_vert{kPresentVert, sizeof(kPresentVert)};
const Spirv present_frag{kPresentFrag, sizeof(kPresentFrag)};
const Spirv geometry_vert{kGeometryVert, sizeof(kGeometryVert)};
const Spirv geometry_frag{kGeometryFrag, sizeof(kGeometryFrag)};
const Spirv modvol_vert{kModvolVert, sizeof(kModvolVert)};
const Spirv modvol_frag{kModvolFrag, sizeof(kModvolFrag)};

VkShaderModule make_shader_module(VkDevice device, const Spirv& code) {
    // SPIR-V consists of 4-byte words, so a size such as 6 is refused before Vulkan sees it.
    if (device == VK_NULL_HANDLE || code.words == nullptr || code.bytes == 0 || code.bytes % 4)
        return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = code.bytes;
    info.pCode = code.words;
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    // The caller owns the module and must destroy it.
    return module;
}

}  // namespace vesta::render::vk
