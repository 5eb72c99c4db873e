/*
 * Builds the Vulkan objects that everything else draws with and tears them down again. create()
 * clears any earlier state, makes the instance and an optional debug messenger, then hands over to
 * pick_device(), which scores the physical devices, takes the best and opens a logical device with
 * one graphics queue. Whether a surface extension was requested is remembered in between, because
 * it decides if the device gets the swapchain extension. Failures leave a text in `error`, and
 * destroy() undoes whatever was made so far.
 */
#include "render/vk/context.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace vesta::render::vk {
namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
constexpr const char* kPortabilityEnumeration = "VK_KHR_portability_enumeration";
constexpr const char* kPortabilitySubset = "VK_KHR_portability_subset";

// Shared by all contexts of the process. It is atomic because the callback runs on whichever
// thread made the Vulkan call; relaxed order is enough for a plain counter.
std::atomic<u64> g_debug_messages{0};

VKAPI_ATTR VkBool32 VKAPI_CALL debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data,
                                              void*) {
    // The severity bits grow in value from verbose to error, so one comparison covers warnings and
    // errors.
    if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        g_debug_messages.fetch_add(1, std::memory_order_relaxed);
        std::fprintf(stderr, "vulkan: %s\n", data && data->pMessage ? data->pMessage : "");
    }
    // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask for it
    // to be aborted.
    return VK_FALSE;
}

// Uses the usual two-step Vulkan query: the first call with a null array returns the count, the
// second fills an array of that size. A null layer name asks for what the implementation and
// implicitly enabled layers offer. The two helpers below work alike.
bool has_instance_extension(const char* name) {
    u32 count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> props(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, props.data());
    for (const auto& p : props)
        if (std::strcmp(p.extensionName, name) == 0) return true;
    return false;
}

bool has_layer(const char* name) {
    u32 count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> props(count);
    vkEnumerateInstanceLayerProperties(&count, props.data());
    for (const auto& p : props)
        if (std::strcmp(p.layerName, name) == 0) return true;
    return false;
}

bool has_device_extension(VkPhysicalDevice device, const char* name) {
    u32 count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> props(count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, props.data());
    for (const auto& p : props)
        if (std::strcmp(p.extensionName, name) == 0) return true;
    return false;
}

}  // namespace

u64 debug_message_count() {
    return g_debug_messages.load(std::memory_order_relaxed);
}

// Shader stores outweigh either type bonus: an integrated GPU with them scores 5, a discrete one
// without them only 2. Other device types get no bonus.
int device_score(VkPhysicalDeviceType type, bool fragment_stores) {
    int score = fragment_stores ? 4 : 0;
    if (type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) score += 2;
    if (type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) score += 1;
    return score;
}

size_t best_device(const std::vector<int>& scores) {
    size_t best = 0;
    // The strict comparison keeps the earlier device on a tie: scores 5, 6, 6 give index 1.
    for (size_t i = 1; i < scores.size(); ++i)
        if (scores[i] > scores[best]) best = i;
    return best;
}

bool Context::create(const std::vector<const char*>& extensions, bool validation) {
    // Lets create() be called again on a live context without leaking the old instance and device.
    destroy();
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "vesta-recomp";
    app.applicationVersion = 0;
    app.pEngineName = nullptr;
    app.engineVersion = 0;
    app.apiVersion = VK_API_VERSION_1_1;

    std::vector<const char*> enabled = extensions;
    // Reset first, since an earlier create() may have left it true. pick_device() reads it later.
    presents = false;
    for (const char* e : extensions)
        if (std::strcmp(e, VK_KHR_SURFACE_EXTENSION_NAME) == 0) presents = true;
    VkInstanceCreateFlags flags = 0;
    // Loaders hide drivers that are not fully conformant, such as MoltenVK, unless both the
    // extension and the flag are given. Requesting the extension where it is missing would make
    // vkCreateInstance fail, hence the check.
    if (has_instance_extension(kPortabilityEnumeration)) {
        enabled.push_back(kPortabilityEnumeration);
        flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
    }
    bool debug_utils = false;
    std::vector<const char*> layers;
    // Validation is best effort: without the debug extension the instance is made plainly, and
    // without the layer the messenger is still created.
    if (validation && has_instance_extension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
        debug_utils = true;
        enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        if (has_layer(kValidationLayer)) layers.push_back(kValidationLayer);
    }

    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.flags = flags;
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<u32>(enabled.size());
    info.ppEnabledExtensionNames = enabled.data();
    info.enabledLayerCount = static_cast<u32>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
        // Keeps destroy() from acting on a handle the failed call may have left in an unspecified
        // state.
        instance = VK_NULL_HANDLE;
        error = "vkCreateInstance failed (no Vulkan driver?)";
        return false;
    }

    if (debug_utils) {
        // Extension functions are looked up through the instance at run time; a null result just
        // means running without a messenger.
        auto make = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        if (make != nullptr) {
            VkDebugUtilsMessengerCreateInfoEXT m{
                VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
            m.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
            m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
            m.pfnUserCallback = debug_callback;
            // Not fatal either: the null handle tells destroy() there is nothing to remove.
            if (make(instance, &m, nullptr, &messenger) != VK_SUCCESS) messenger = VK_NULL_HANDLE;
        }
    }

    // The instance, and possibly the messenger, already exist here, so a failure has to go through
    // destroy().
    if (!pick_device()) {
        const std::string why = error;
        destroy();
        error = why;
        return false;
    }
    return true;
}

// Needs a live `instance` and a settled `presents`, so create() calls it last. It cleans up
// nothing itself on failure.
bool Context::pick_device() {
    u32 count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (count != 0) vkEnumeratePhysicalDevices(instance, &count, devices.data());
    if (devices.empty()) {
        error = "no Vulkan device";
        return false;
    }
    std::vector<int> scores;
    for (VkPhysicalDevice d : devices) {
        VkPhysicalDeviceProperties props;
        VkPhysicalDeviceFeatures features;
        vkGetPhysicalDeviceProperties(d, &props);
        vkGetPhysicalDeviceFeatures(d, &features);
        // Pushed in device order, so an index into scores is also an index into devices.
        scores.push_back(device_score(props.deviceType, features.fragmentStoresAndAtomics));
    }
    physical_device = devices[best_device(scores)];
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(physical_device, &props);
    max_image_2d = props.limits.maxImageDimension2D;
    device_name = props.deviceName;

    std::vector<const char*> device_extensions;
    // The swapchain extension depends on the instance's surface extension, so it is requested only
    // along with it.
    if (presents) device_extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    // Vulkan requires this extension to be enabled on any device that advertises it.
    if (has_device_extension(physical_device, kPortabilitySubset))
        device_extensions.push_back(kPortabilitySubset);

    u32 family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, families.data());
    bool found = false;
    for (u32 i = 0; i < family_count; ++i) {
        if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            // Takes the first family with graphics support; the other families are not used.
            queue_family = i;
            found = true;
            break;
        }
    }
    if (!found) {
        error = "no graphics queue";
        return false;
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue_info.queueFamilyIndex = queue_family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;

    VkPhysicalDeviceFeatures supported;
    vkGetPhysicalDeviceFeatures(physical_device, &supported);
    // Starts with everything off and copies only the supported values of three features.
    // Requesting a feature the device lacks would make vkCreateDevice fail.
    VkPhysicalDeviceFeatures enabled{};
    enabled.independentBlend = supported.independentBlend;
    enabled.samplerAnisotropy = supported.samplerAnisotropy;
    enabled.fragmentStoresAndAtomics = supported.fragmentStoresAndAtomics;

    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    info.enabledExtensionCount = static_cast<u32>(device_extensions.size());
    info.ppEnabledExtensionNames = device_extensions.data();
    info.pEnabledFeatures = &enabled;
    if (vkCreateDevice(physical_device, &info, nullptr, &device) != VK_SUCCESS) {
        device = VK_NULL_HANDLE;
        error = "vkCreateDevice failed";
        return false;
    }
    // Index 0 is the single queue requested above. It belongs to the device and is never destroyed
    // separately.
    vkGetDeviceQueue(device, queue_family, 0, &queue);
    return true;
}

void Context::wait_idle() {
    if (device == VK_NULL_HANDLE) return;
    // If the wait fails, for instance on a lost device, `completed` stays as it was and nothing
    // newer is reported as finished.
    if (vkDeviceWaitIdle(device) == VK_SUCCESS) completed = submitted;
}

void Context::destroy() {
    if (device != VK_NULL_HANDLE) {
        // A device must not be destroyed while its queue still has work running.
        vkDeviceWaitIdle(device);
        vkDestroyDevice(device, nullptr);
    }
    if (messenger != VK_NULL_HANDLE) {
        // The messenger is a child of the instance, so it has to go first, while its function can
        // still be looked up.
        auto kill = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (kill != nullptr) kill(instance, messenger, nullptr);
    }
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
    // Cleared handles make a second call harmless, which matters because create() and the
    // destructor both call this. The submission counters keep their values.
    device = VK_NULL_HANDLE;
    messenger = VK_NULL_HANDLE;
    instance = VK_NULL_HANDLE;
    physical_device = VK_NULL_HANDLE;
    queue = VK_NULL_HANDLE;
}

}  // namespace vesta::render::vk
