#include "vexo/channel/sas.hpp"

#include "vexo/channel/labels.hpp"

namespace zanur::vexo::channel::sas {

namespace {
constexpr std::uint64_t ten_to_twelve = 1'000'000'000'000ULL;
}  // namespace

// Part of the protocol: the controller holds the identical list, index = hash byte value.
const std::array<std::string_view, 256> word_list = {
    "able", "acid", "acorn", "actor", "adult", "agent", "alarm", "album",
    "alert", "alpha", "amber", "anchor", "angle", "ankle", "apple", "april",
    "arena", "armor", "arrow", "atlas", "attic", "autumn", "avocado", "bacon",
    "badge", "bakery", "balloon", "bamboo", "banana", "banjo", "barrel", "basil",
    "basket", "beach", "beacon", "bear", "beaver", "bench", "berry", "bicycle",
    "bishop", "blanket", "blossom", "board", "bonus", "border", "bottle", "bracket",
    "brave", "bread", "bridge", "bronze", "brush", "bucket", "buffalo", "butter",
    "cabin", "cactus", "camel", "camera", "candle", "canoe", "canyon", "carbon",
    "carpet", "castle", "cedar", "cement", "cherry", "chess", "circle", "citrus",
    "clock", "cloud", "cobalt", "cobra", "coconut", "comet", "copper", "coral",
    "cotton", "cricket", "crystal", "dairy", "daisy", "dancer", "delta", "desert",
    "diamond", "dinner", "dolphin", "donkey", "dragon", "drum", "eagle", "earth",
    "echo", "elbow", "ember", "engine", "falcon", "feather", "ferry", "fiber",
    "field", "finger", "flame", "flute", "forest", "fossil", "fountain", "fox",
    "galaxy", "garden", "garlic", "gentle", "giant", "ginger", "glacier", "glove",
    "goat", "golden", "grape", "gravel", "guitar", "hammer", "harbor", "harvest",
    "helmet", "hero", "honey", "horizon", "hunter", "igloo", "island", "ivory",
    "jacket", "jaguar", "jasmine", "jelly", "jungle", "kayak", "kettle", "kingdom",
    "kitten", "koala", "ladder", "lagoon", "lantern", "lava", "lemon", "lily",
    "lion", "lizard", "lobster", "magnet", "mango", "maple", "marble", "meadow",
    "melon", "mirror", "monkey", "mosaic", "motor", "mountain", "muffin", "napkin",
    "nebula", "nectar", "needle", "nickel", "noodle", "nutmeg", "oasis", "ocean",
    "olive", "onion", "orange", "orbit", "orchid", "otter", "oyster", "paddle",
    "palace", "panda", "paper", "parrot", "peach", "pearl", "pepper", "piano",
    "pilot", "planet", "plum", "pocket", "pony", "potato", "prism", "puzzle",
    "quartz", "quiet", "rabbit", "radar", "rain", "raven", "ribbon", "river",
    "robot", "rocket", "saddle", "sail", "salmon", "sandal", "saturn", "scarf",
    "shadow", "silver", "sketch", "socket", "spider", "spring", "statue", "summer",
    "sunset", "swan", "tablet", "tiger", "timber", "tomato", "tractor", "tulip",
    "tundra", "tunnel", "turtle", "umbrella", "unicorn", "valley", "vapor", "velvet",
    "violin", "volcano", "wagon", "walnut", "water", "whale", "whisker", "willow",
    "window", "winter", "wizard", "yellow", "yogurt", "zebra", "zinc", "zipper",
};

SasCode derive(const Digest& transcript) {
    return from_hash(channel::sha256_parts({bytes_of(channel::labels::sas_wordset), transcript}));
}

SasCode from_hash(const Digest& h) {
    SasCode out;
    for (std::size_t i = 0; i < 6; ++i) out.words[i] = std::string(word_list[h[i]]);
    std::uint64_t v = 0;
    for (std::size_t i = 6; i <= 10; ++i) v = v << 8 | h[i];
    // v < 2^40 < 2 * 10^12, so one subtraction brings it under 10^12.
    if (v >= ten_to_twelve) v -= ten_to_twelve;
    out.code.assign(12, '0');
    for (std::size_t i = 12; i-- > 0 && v != 0;) {
        out.code[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return out;
}

std::string group_code(std::string_view code) {
    std::string out;
    out.reserve(14);
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (i != 0 && i % 4 == 0) out.push_back(' ');
        out.push_back(code[i]);
    }
    return out;
}

}  // namespace zanur::vexo::channel::sas
