#pragma once

#include "framework/IAbstractDataSource.h"
#include "framework/modules/RelaxedAtomic.h"
#include "framework/state/Serializable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vuvazi
{
/** One modulation link description: which output of a modulator drives which parameter of which
    module, and how. Shared by the list that holds it and the runtime links made from it. */
struct ModulationLinkModel
{
    /** Parameter slots a link can drive: 0 to slotCount - 1. */
    static constexpr std::int64_t slotCount = 128;

    // The numbers and switches are read by the audio thread's updates while the message thread
    // may edit them (and a one-shot link turns itself off from the audio thread), so each is a
    // relaxed atomic; the edit count orders a whole edit before the reads that follow it. The
    // uids are the message thread's alone.
    RelaxedAtomic<bool> enabled{true};
    RelaxedAtomic<bool> removable{true};
    RelaxedAtomic<bool> oneShot{false};
    // The shaping fields side by side, the four numbers before the two choices: a link at rest
    // compares them with what it last computed at every control tick.
    RelaxedAtomic<float> amount{1.0f};
    RelaxedAtomic<float> min{0.0f};
    RelaxedAtomic<float> max{1.0f};
    RelaxedAtomic<float> curveAmount{1.0f};
    RelaxedAtomic<std::int32_t> mode{0};
    RelaxedAtomic<std::int32_t> curve{0};
    // The slot and the output next, so that what an update reads shares the first cache line.
    RelaxedAtomic<std::int64_t> targetParameter{0};
    RelaxedAtomic<std::int64_t> source{0};
    std::string sourceUid;
    std::string targetUid;
    RelaxedAtomic<std::uint64_t> userData{0};
    RelaxedAtomic<std::int64_t> id{0};

    /** Takes the next value of the process-wide link counter. */
    static std::int64_t nextUniqueId();
    /** Counts an edit of a description's fields, after it is made (release order), on whatever
        thread made it. Every edit moves the one process-wide count: an update that found its
        links at rest with the count at a value reads their descriptions again only once it
        moved. The list's setters count their edits; code that writes a field directly calls it. */
    static void noteEdit() noexcept;
    /** The count of edits (acquire order): taken before the fields are read, it moves past what
        was taken for an edit made while they are read. */
    static std::uint64_t edits() noexcept { return editCount.load(std::memory_order_acquire); }
    static bool isValidTargetParameter(std::int64_t parameter)
    {
        return parameter >= 0 && parameter < slotCount;
    }

private:
    static std::atomic<std::uint64_t> editCount;
};

using ModulationLinkModelPtr = std::shared_ptr<ModulationLinkModel>;

/** The link modes. */
enum ModulationMode : std::int32_t
{
    modulationScaled = 0,
    modulationBipolar,
    modulationCenterScaled,
    modulationReverseScaled,
    modulationUnipolar,
    modulationReverseUnipolar,
    numModulationModes
};

/** The shaping curves applied to a source value. */
enum ModulationCurve : std::int32_t
{
    curveLinear = 0,
    curveSquare,
    curveCubic,
    curveInvSquare,
    curveInvCubic,
    curveSquareRoot,
    curveCubeRoot,
    curveSine,
    curveDoubleSine,
    curveQuantize0025,
    curveQuantize0050,
    curveQuantize0075,
    curveQuantize2550,
    curveQuantize5075,
    curveQuantize75100,
    numModulationCurves
};

/** The display name of a mode; "" outside the table. */
const std::string& getModulationModeName(std::int32_t mode);
/** The display name of a curve; "" outside the table. */
const std::string& getModulationCurveName(std::int32_t curve);

/** The ordered list of a modulator's link descriptions, with its JSON form. Copies share the
    descriptions. Message thread; no lock. Per-link operations ignore an index at or past size
    (getters then answer the field's default). */
class ModulationLinksModel : public IAbstractDataSource, public Serializable
{
public:
    ModulationLinksModel() = default;
    ModulationLinksModel(const ModulationLinksModel& other) = default;
    ModulationLinksModel& operator=(const ModulationLinksModel& other) = default;
    ~ModulationLinksModel() override;

    std::size_t size() const override { return links.size(); }
    /** Appends a description with the defaults and a new id; answers its index. */
    std::size_t addLink();
    void removeLink(std::size_t index);
    void clear() { links.clear(); }
    bool hasLinkTo(const std::string& uid) const;
    /** Erases every link to the uid, keeping the order of the others; answers how many went. */
    std::int64_t removeLinksTo(const std::string& uid);

    std::string getLinkTarget(std::size_t index) const;
    void setLinkTarget(std::size_t index, const std::string& uid);
    std::int64_t getLinkTargetParameter(std::size_t index) const;
    /** A parameter outside 0..127 is refused: the link keeps its previous one. */
    void setLinkTargetParameter(std::size_t index, std::int64_t parameter);
    std::int64_t getLinkSource(std::size_t index) const;
    void setLinkSource(std::size_t index, std::int64_t source);
    float getLinkAmount(std::size_t index) const;
    void setLinkAmount(std::size_t index, float amount);
    float getLinkMin(std::size_t index) const;
    void setLinkMin(std::size_t index, float min);
    float getLinkMax(std::size_t index) const;
    void setLinkMax(std::size_t index, float max);
    std::int32_t getLinkMode(std::size_t index) const;
    void setLinkMode(std::size_t index, std::int32_t mode);
    std::int32_t getLinkCurve(std::size_t index) const;
    void setLinkCurve(std::size_t index, std::int32_t curve);
    float getLinkCurveAmount(std::size_t index) const;
    void setLinkCurveAmount(std::size_t index, float amount);
    bool isLinkEnabled(std::size_t index) const;
    void enableLink(std::size_t index, bool enabled);
    bool isLinkRemovable(std::size_t index) const;
    void setLinkRemovable(std::size_t index, bool removable);
    bool isLinkOneShot(std::size_t index) const;
    void setLinkOneShot(std::size_t index, bool oneShot);
    std::uint64_t getLinkUserData(std::size_t index) const;
    void setLinkUserData(std::size_t index, std::uint64_t data);
    std::int64_t getLinkId(std::size_t index) const;

    /** The shared description at index, or null. */
    ModulationLinkModelPtr getLink(std::size_t index) const;

    /** Replaces the value by the links array. */
    void writeToJson(picojson::value& value) override;
    /** Replaces the links by those of an array (false, links kept, for anything else). Elements
        that are not objects, and links to a parameter outside 0..127, are dropped. */
    bool readFromJson(picojson::value& value) override;

private:
    ModulationLinkModel* at(std::size_t index) const
    {
        return index < links.size() ? links[index].get() : nullptr;
    }

    std::vector<ModulationLinkModelPtr> links;
};
} // namespace Vuvazi
