#include "Recordings.h"

#include "Pictures.h"

namespace kssgen {
namespace {

std::shared_ptr<const Bytes> Share(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }

}  // namespace

namespace {

// Which inner chunks of thumbnail `index` (of `count` chunks) a station lost.
using Losses = std::vector<std::uint16_t> (*)(int index, std::size_t count);

// The sample's transmission as one station received it.
void ComposePictureSession(Recording& rec, std::int64_t clockMs, Losses losses) {
    struct Item {
        Scene scene;
        std::uint32_t identifier;
    };
    // Identifiers as a transmitter would hand them out; two of them hold
    // FEND and FESC bytes, so they travel escaped.
    const Item thumbs[] = {
        {Scene::Sunset, 0x4B560101},   {Scene::Mountains, 0x4B560102}, {Scene::NightSky, 0x4B5601C0},
        {Scene::Farm, 0x4B560104},     {Scene::Lighthouse, 0x4B5601DB}, {Scene::Skyline, 0x4B560106},
        {Scene::Sailing, 0x4B560107},  {Scene::Forest, 0x4B560108}, {Scene::Mountains, 0x4B560109},
    };
    constexpr int kThumbnails = sizeof thumbs / sizeof thumbs[0];
    const std::pair<IconKind, int> icons[] = {
        {IconKind::Sun, 16},     {IconKind::House, 32},   {IconKind::Antenna, 32},
        {IconKind::Battery, 16}, {IconKind::Warning, 32}, {IconKind::Envelope, 16},
    };

    // The receiving station's decoder notes when each frame arrived, about
    // 1.6 s apart at 1200 baud.
    rec.StampFrames(clockMs, 1637);
    rec.Text(kTypeBeacon, "KV4X picture service, 433.800 MHz, icons and thumbnails");
    rec.Dropped("TXDELAY 30");
    int icon = 0;
    for (int i = 0; i < kThumbnails; ++i) {
        if (i % 4 != 3 && icon < 6) {
            rec.Icon(Share(DrawIcon(icons[icon].first, icons[icon].second)));
            ++icon;
        }
        const std::uint32_t seed = static_cast<std::uint32_t>(i + 1);
        const Thumbnail thumb = MakeThumbnail(DrawThumbnail(thumbs[i].scene, seed, kSampleWidth, kSampleHeight, 90));
        const std::vector<std::uint16_t> lost = losses(i, ChunkCount(thumb.jpeg->size()));
        rec.Thumbnail(thumbs[i].identifier, thumb, DescribeScene(thumbs[i].scene, seed), lost);
        if (i % 3 == 1) rec.Text(kTypeStatus, "Battery 12.6 V, 21 C");
        if (i == 5) rec.Dropped("PERSIST 63");
    }
    rec.Text(kTypeBeacon, "KV4X end of picture session");
    rec.Finish();
}

std::uint16_t Chunk(std::size_t number) { return static_cast<std::uint16_t>(number); }

}  // namespace

void ComposeSample(Recording& rec) {
    // The last thumbnail loses one chunk in the middle on the way: its file
    // gets what that slot held from the thumbnail before it.
    // (2026-12-13T09:12:05.250Z on.)
    ComposePictureSession(rec, 1797153125250, [](int i, std::size_t count) {
        return i == 8 ? std::vector<std::uint16_t>{Chunk(count / 2)} : std::vector<std::uint16_t>{};
    });
}

void ComposeStation(Recording& rec, int station) {
    // Both stations lose the same chunk of the last thumbnail, as the
    // sample's station did, and each loses a few others.
    if (station == 1) {
        ComposePictureSession(rec, 1797153125250, [](int i, std::size_t count) {
            switch (i) {
                case 1: return std::vector<std::uint16_t>{Chunk(count - 1), Chunk(count - 2)};
                case 4: return std::vector<std::uint16_t>{Chunk(2)};
                case 8: return std::vector<std::uint16_t>{Chunk(count / 2)};
                default: return std::vector<std::uint16_t>{};
            }
        });
    } else {
        // Its clock runs 0.3 s behind the first station's.
        ComposePictureSession(rec, 1797153124950, [](int i, std::size_t count) {
            switch (i) {
                case 2: return std::vector<std::uint16_t>{Chunk(count / 3)};
                case 4: return std::vector<std::uint16_t>{Chunk(3), Chunk(4)};
                case 6: return std::vector<std::uint16_t>{Chunk(count - 1)};
                case 8: return std::vector<std::uint16_t>{Chunk(count / 2), Chunk(2)};
                default: return std::vector<std::uint16_t>{};
            }
        });
    }
}

void ComposeBench(Recording& rec, std::uint64_t minimumSize, int station) {
    // Three sizes and qualities per scene give JPEG files from about 2 to
    // 12 KB, that is 10 to 60 chunks.
    struct Pooled {
        Thumbnail thumb;
        std::string description;
    };
    std::vector<Pooled> thumbs;
    const int sizes[][3] = {{160, 120, 70}, {240, 180, 80}, {320, 240, 85}};
    for (int s = 0; s < kScenes; ++s)
        for (int z = 0; z < 3; ++z) {
            const auto seed = static_cast<std::uint32_t>(100 + s * 3 + z);
            thumbs.push_back({MakeThumbnail(DrawThumbnail(static_cast<Scene>(s), seed, sizes[z][0], sizes[z][1], sizes[z][2])),
                              DescribeScene(static_cast<Scene>(s), seed)});
        }
    std::vector<std::shared_ptr<const Bytes>> icons;
    for (int k = 0; k < kIconKinds; ++k)
        for (int size : {16, 32}) icons.push_back(Share(DrawIcon(static_cast<IconKind>(k), size)));

    std::uint32_t n = 0;
    while (rec.Size() < minimumSize) {
        // Every thumbnail gets an identifier of its own.
        const std::uint32_t identifier = n * 2654435761u + 0x4B560000u;
        const Pooled& p = thumbs[(n * 7) % thumbs.size()];
        if (n % 8 == 0) rec.Icon(icons[(n / 8) % icons.size()]);
        if (n % 5 == 0) rec.Text(kTypeBeacon, "KV4X picture service, 433.800 MHz");
        // Stations 1 and 2 each lose one inner chunk of every third
        // thumbnail, never the same ones.
        std::vector<std::uint16_t> lost;
        const std::size_t count = ChunkCount(p.thumb.jpeg->size());
        if (station > 0 && n % 3 == static_cast<std::uint32_t>(station) && count > 2)
            lost.push_back(static_cast<std::uint16_t>(2 + (n / 3) % (count - 2)));
        rec.Thumbnail(identifier, p.thumb, p.description, lost);
        if (n % 4 == 1) rec.Text(kTypeStatus, "Battery 12.6 V, 21 C, link 1200 bd");
        if (n % 10 == 3) rec.Dropped("TXDELAY 30");
        ++n;
    }
    rec.Finish();
}

std::vector<SeedFile> ComposeSeeds() {
    std::vector<SeedFile> seeds;
    const auto add = [&](std::string name, Recording& rec) { seeds.push_back({std::move(name), rec.InMemory()}); };
    const auto tinyIcon = Share(DrawIcon(IconKind::Sun, 8));
    const Thumbnail tinyThumb = MakeThumbnail(DrawTinyThumbnail(Scene::Sunset, 1, 16, 8, 30));
    const std::string description = DescribeScene(Scene::Sunset, 1);

    {  // One small icon.
        Recording rec;
        rec.Icon(tinyIcon);
        add("icon.kss", rec);
    }
    {  // A thumbnail of a few chunks and its description.
        Recording rec;
        rec.Thumbnail(0x4B560001, tinyThumb, description);
        add("thumbnail.kss", rec);
    }
    {  // Escapes: FEND and FESC in tags, identifiers and data; FESC followed
       // by another byte and FESC at the end of a frame stay as they are.
        Recording rec;
        const Bytes data = {0xC0, 0xDB, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0, 0xC0, 0x41};
        rec.Frame(kCommandData, ChunkPayload(0xC0DBC0DB, 0xDBC0DBC0, 2, data));
        rec.Frame(kCommandData, ChunkPayload(0xC0DBC0DB, 0xDBC0DBC0, 1, data));
        rec.Frame(kCommandData, IconPayload(0xDBDBDBDB, data));
        rec.Raw(Bytes{0xC0, 0x00, 0x4B, 0x56, 0xDB, 0x41, 0x02, 0x00, 0x03, 0xDB, 0xDD, 0xDC, 0xDB, 0xC0});
        add("escapes.kss", rec);
    }
    {  // Framing: bytes before the first FEND, a single FEND between two
       // frames, repeated FENDs, an empty payload, a dropped 0x09 frame and
       // frame types the decoder ignores.
        Recording rec;
        rec.Raw(Bytes{0x4B, 0x56, 0x00, 0x02, 0x00, 0x05});
        rec.Icon(tinyIcon);
        rec.Raw(Bytes{0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x00, 0x4F, 0x4B, 0xC0,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x00, 0x4E, 0x4F, 0xC0, 0xC0, 0xC0});
        rec.Frame(kCommandData, Bytes{});
        rec.Dropped("TXDELAY 30");
        rec.Frame(kCommandDropped, IconPayload(1, *tinyIcon));
        rec.Text(kTypeBeacon, "KV4X beacon");
        rec.Text(kTypeStatus, "Battery 12.6 V");
        rec.Text(0xFF, "type 255");
        add("framing.kss", rec);
    }
    {  // Fields cut short: an icon and a description whose lengths run past
       // the payload, negative lengths, chunk numbers 0, negative and above
       // 200, a chunk frame that ends inside its number.
        Recording rec;
        Bytes icon = IconPayload(2, *tinyIcon);
        icon[5] = 0x7F, icon[6] = 0xFF;
        rec.Frame(kCommandData, icon);
        icon[5] = 0x80, icon[6] = 0x00;
        rec.Frame(kCommandData, icon);
        Bytes text = DescriptionPayload(3, "cut short", 0x4B560001);
        text.resize(12);
        text[5] = 20;
        rec.Frame(kCommandData, text);
        const Bytes data(50, 0x5A);
        for (std::uint16_t number : {std::uint16_t(0), std::uint16_t(0xFFFF), std::uint16_t(201), std::uint16_t(3)})
            rec.Frame(kCommandData, ChunkPayload(4, 0x4B560002, number, data));
        Bytes cut = ChunkPayload(5, 0x4B560002, 1, data);
        cut.resize(13);
        rec.Frame(kCommandData, cut);
        rec.Frame(kCommandData, ChunkPayload(6, 0x4B560002, 1, data));
        add("fields.kss", rec);
    }
    {  // A thumbnail whose closing chunk is cut off by the end of the file.
        Recording rec;
        rec.Icon(tinyIcon);
        rec.Thumbnail(0x4B560003, tinyThumb, description);
        Bytes whole;
        AppendFrame(whole, kCommandData, ChunkPayload(7, 0x4B560004, 1, std::span(*tinyThumb.jpeg).first(120)));
        whole.resize(whole.size() - 40);  // no closing FEND
        rec.Raw(whole);
        add("cutoff.kss", rec);
    }
    {  // A bit of everything, as a real recording would hold it.
        Recording rec;
        rec.Text(kTypeBeacon, "KV4X picture service");
        rec.Icon(tinyIcon);
        rec.Dropped("PERSIST 63");
        rec.Thumbnail(0x4B5601C0, tinyThumb, description);
        rec.Text(kTypeStatus, "Battery 12.6 V");
        rec.Thumbnail(0x4B5601DB, tinyThumb, "second copy");
        add("mixed.kss", rec);
    }
    return seeds;
}

}  // namespace kssgen
