/*
 * Builds an X3D scene that gathers successive revisions of a SLAM map and writes it to disk. One
 * writer and one open Switch element live as long as the exporter, and each accepted revision adds
 * a group below that Switch, so a write covers the revisions added so far. An export records the
 * revision number, fills the group according to the settings and then writes the file. Elements
 * are scoped objects: while one is held, later ones nest inside it, so the lifetime of local
 * variables decides the shape of the scene.
 */
#include "SLAM/mapfiles/SourceMapX3DExport.h"

#include "SLAM/map/ICPFeatures.h"
#include "SLAM/map/MapGraph.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapPoint.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/CV/Image/Color.h"
#include "AR/Common/Logger.h"
#include "AR/Common/StringTool.h"
#include "AR/Math/VectorFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace SLAM {

namespace {

typedef AR::Common::X3DWriter Writer;
typedef Writer::ScopedElement Element;
typedef AR::Common::Vector<AR::Math::Vec3F> Points;

const float kHalfPi = 1.5707964f;
const AR::Math::Vec3F kWhite(1.0f, 1.0f, 1.0f);

// A group whose DEF is the given text.
Element group(Writer& writer, const char* def) {
    // The element is handed back still open; the caller has to keep it in a local variable for as
    // long as children are being added.
    Element node = writer.create("Group");
    Writer::set(node.get(), "DEF", def);
    return node;
}

// A shape of one colour holding a line set whose indices go in pairs.
void addLines(Writer& writer, const Points& points, const Points* colors, const AR::Math::Vec3F& material) {
    // Every two points make one separate segment: p0, p1, p2, p3 give p0-p1 and p2-p3, with
    // nothing between p1 and p2. Callers therefore push both ends of each segment, even when
    // neighbouring segments share a point.
    Element shape = writer.create("Shape");
    { Element appearance = writer.addMaterial(material); }
    // The inner braces above end the material before the line set starts, which makes the two
    // siblings inside the shape.
    const AR::Common::Vector<int> indices = Writer::generateIndexVector(0, static_cast<int>(points.size()), 0);
    // Colours go with points, not with segments, so a caller that passes them must push one for
    // each point, which means the same colour twice for a segment of one colour.
    if (colors) {
        Element lines = writer.addIndexedLineSet(points, *colors, indices, 2);
    } else {
        Element lines = writer.addIndexedLineSet(points, indices, 2);
    }
}

// A point set in one colour.
void addColoredPoints(Writer& writer, const Points& points, const AR::Math::Vec3F& material) {
    Element pointSet = writer.addPointSet(points);
    Element appearance = writer.addMaterial(material);
}

// Returns a pointer into the trajectory itself, so it holds only while that container is left
// unchanged. An id without an entry gives null, which the loops over id ranges rely on to step
// over gaps.
const TrajectoryKeyframe* findEntry(const SourceMap::Trajectory& trajectory, uint16_t id) {
    SourceMap::Trajectory::const_iterator entry = trajectory.find(id);
    return entry != trajectory.end() ? &entry->second : nullptr;
}

// An empty trajectory gives 0, the same as one that holds only id 0. Callers can still loop from 0
// up to the result, because findEntry returns null for the missing id.
uint16_t largestTrajectoryId(const SourceMap::Trajectory& trajectory) {
    uint16_t m = 0;
    for (const auto& entry : trajectory) m = std::max(m, entry.first);
    return m;
}

// An invalid largest id becomes 0, so a caller that divides by the result has to handle 0 first.
uint16_t largestKeyframeId(const SourceKeyframeSet& keyframes) {
    const KeyframeId::UniqueId largest = keyframes.getKeyframes().getMaxUniqueId();
    return largest == KeyframeId::INVALID_UNIQUEID ? 0 : largest.get();
}

// The colour of a hue in degrees with a saturation and a value, by sector.
AR::Math::Vec3F hsvColor(float h, float s, float v) {
    // Chroma is the span between the strongest and the weakest channel, and m is the weakest.
    // Adding m to all channels at the end brings the strongest one up to v.
    const float chroma = v * s;
    const float m = v - chroma;
    const int sector = static_cast<int>(h) / 60;
    // The factor is either 0 or 1, so the second channel is either equal to the chroma or absent.
    // Hue 30 with s and v at 1 gives int(0.5 + 0.5) = 1 and the colour (1, 1, 0); hue 90 gives
    // int(1.5 + 0.5) = 2, which is even, and the colour (0, 1, 0).
    const float f = (static_cast<int>(h / 60.0f + 0.5f) % 2 == 1) ? 1.0f : 0.0f;
    const float x = chroma * f;
    AR::Math::Vec3F c(0.0f, 0.0f, 0.0f);
    switch (sector) {
        case 0: c = AR::Math::Vec3F(chroma, x, 0.0f); break;
        case 1: c = AR::Math::Vec3F(x, chroma, 0.0f); break;
        case 2: c = AR::Math::Vec3F(0.0f, chroma, x); break;
        case 3: c = AR::Math::Vec3F(0.0f, x, chroma); break;
        case 4: c = AR::Math::Vec3F(x, 0.0f, chroma); break;
        default: c = AR::Math::Vec3F(chroma, 0.0f, x); break;
    }
    return c + AR::Math::Vec3F(m, m, m);
}

}  // namespace

// Revision 0 counts as already exported, so the first revision that exportMap accepts is 1. The
// Switch is kept in a member rather than a local so that it stays open between exports and takes
// in each new revision group.
SourceMapX3DExport::SourceMapX3DExport(Config_Vesko& config)
    : settings(config.Mapper.X3DRevisionsExport), lastExportedRevision(0), axesDefined(false) {
    writer.init(false);
    switchElement.reset(new Element(writer.create("Switch")));
    Writer::set(switchElement->get(), "DEF", "All Map Revisions");
    Writer::set(switchElement->get(), "whichChoice", 0);
}

// A destructor body runs before the members are destroyed, so the Switch element is released while
// the writer still exists, whatever the order in which the two are declared.
SourceMapX3DExport::~SourceMapX3DExport() { switchElement.reset(); }

// An X3D cone stands along its own y axis, and the quarter turn E lays it along z. E is the
// right-hand factor, so the cone is turned in its own frame first and the camera rotation R is
// applied afterwards; swapping the factors would turn it about the world axis instead.
AR::Math::SO3<float> SourceMapX3DExport::coneRotation(const AR::Math::SO3<float>& R) {
    const AR::Math::SO3<float> E = AR::Math::SO3<float>::fromEulerRadians(AR::Math::Vec3F(-kHalfPi, 0.0f, 0.0f));
    const AR::Math::Matrix33F product =
        static_cast<const AR::Math::Matrix33F&>(R) * static_cast<const AR::Math::Matrix33F&>(E);
    return AR::Math::SO3<float>(product);
}

bool SourceMapX3DExport::exportMap(const SourceMap& map, uint32_t revision, const char* name) {
    return exportMap(map, revision, name, nullptr);
}

bool SourceMapX3DExport::exportMap(const SourceMap& map, uint32_t revision, const char* name, const char* fileName) {
    // Revisions must rise from call to call. After revision 5, a call with 5 or 3 adds nothing,
    // writes nothing and still returns true.
    if (revision <= lastExportedRevision) return true;
    // This local is never read, but it keeps the revision group open while populate adds the
    // content. Without it the group would end at once and the content would land directly under
    // the Switch.
    Element revisionGroup = newGroupRevision(revision);
    populate(map, name);
    write(fileName);
    return true;
}

Writer::ScopedElement SourceMapX3DExport::newGroupRevision(uint32_t revision) {
    // The number is stored before any content is added because addBillboards reads it from here
    // for its label.
    lastExportedRevision = revision;
    Element node = writer.create("Group");
    Writer::set(node.get(), "DEF", AR::Common::StringTool::format("Map Revision %d", static_cast<int>(revision)));
    return node;
}

bool SourceMapX3DExport::populate(const SourceMap& map, const char* name) {
    if (settings.keyframes) addKeyframesTrajectory(map);
    if (settings.keyframePaths) addKeyframesPath(map);
    if (settings.stereoKeyframeLines) connectStereoKeyframePair(map);
    if (settings.mapPoints) addMapPoints(map.getMapPointSet());
    if (settings.icp) addICPFeatures(map.getKeyframeSet());
    if (settings.billboards) addBillboards(map.getGbaRevision(), name);
    // The default pose places the axes at the map origin.
    if (settings.origin) addAxes(Pose());
    if (settings.connectivityGraph) addConnectivityGraph(map.getKeyframeSet(), map);
    return true;
}

bool SourceMapX3DExport::write(const char* fileName) {
    // A null fileName selects the path from the settings; this is how the overload without a file
    // name gets its target.
    writer.write(fileName ? AR::Common::String(fileName) : settings.ExportPath.path.getFull());
    return true;
}

// Draws one pose marker, either a cone that shows the viewing axis or a small cube that shows only
// the position. The radius matters for the cone alone.
void SourceMapX3DExport::addCone(const Pose& cameraToWorld, const AR::Math::Vec3F& color, bool cone, float radius) {
    Element transform = writer.addTransform(Pose(coneRotation(cameraToWorld.rotation()), cameraToWorld.translation()));
    Element shape = writer.create("Shape");
    { Element appearance = writer.addMaterial(color, color); }
    if (cone) {
        Element geometry = writer.addCone(radius, 0.02f);
    } else {
        Element geometry = writer.addBox(AR::Math::Vec3F(0.005f, 0.005f, 0.005f));
    }
}

void SourceMapX3DExport::addKeyframes(const SourceKeyframeSet& keyframes) {
    Element node = group(writer, "Keyframes");
    // The group is opened before this test, so an empty set still leaves an empty Keyframes group
    // in the scene.
    if (keyframes.size() == 0) return;
    const uint16_t n = largestKeyframeId(keyframes);
    const SourceKeyframeVectorWithUniqueId& all = keyframes.getKeyframes();
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = all.begin(); it != all.end(); ++it) {
        const uint16_t id = (*it)->getId().uniqueId.get();
        // The colour follows the id on a scale from 0 to 1: id 5 with a largest id of 20 gives
        // 0.25. A largest id of 0 would divide by zero, hence the separate case.
        const AR::Math::Vec3F c = AR::CV::Color::jet(n == 0 ? 0.0f : static_cast<float>(id) / static_cast<float>(n));
        addCone((*it)->getInversePose(), c, true, 0.01f);
    }
}

void SourceMapX3DExport::addKeyframesTrajectory(const SourceMap& map) {
    const SourceMap::Trajectory& trajectory = map.getTrajectory();
    AR_LOG_INFO("# keyframes %zu", static_cast<size_t>(map.getKeyframeSet().size()));
    AR_LOG_INFO("# keyframes in record %zu", static_cast<size_t>(trajectory.size()));
    const uint32_t m = largestTrajectoryId(trajectory);
    const uint32_t k = map.getCameras().size();
    const AR::Math::Vec3F first = AR::CV::Color::jet(0.0f);
    const AR::Math::Vec3F last = AR::CV::Color::jet(1.0f);
    Element node = group(writer, "Keyframes");
    // Ids are walked in rising order and gaps are skipped. The counter has 32 bits because a
    // 16-bit one would wrap at 65535 and never exceed an m of that value; the cast back loses
    // nothing, as m comes from a 16-bit id.
    for (uint32_t id = 0; id <= m; ++id) {
        const TrajectoryKeyframe* entry = findEntry(trajectory, static_cast<uint16_t>(id));
        if (!entry) continue;
        AR::Math::Vec3F c;
        // The first and the last k ids stand out, where k is the number of cameras. With m = 20
        // and k = 2, ids 0 and 1 get the first colour and 19 and 20 the last; the ids between are
        // light grey when active and dark grey when not.
        if (id < k) {
            c = first;
        } else if (id > m - k) {  // unsigned: no id qualifies when k > m
            c = last;
        } else if (entry->isActive) {
            c = AR::Math::Vec3F(0.7f, 0.7f, 0.7f);
        } else {
            c = AR::Math::Vec3F(0.2f, 0.2f, 0.2f);
        }
        addCone(entry->pose, c, entry->isKeyframe, 0.02f);
    }
}

// Joins each trajectory entry of camera 0 to the next one of camera 0, passing over missing ids
// and other cameras. If ids 0, 2 and 5 belong to camera 0 and id 1 to camera 1, the segments are
// 0-2 and 2-5.
void SourceMapX3DExport::addKeyframesPath(const SourceMap& map) {
    const SourceMap::Trajectory& trajectory = map.getTrajectory();
    const uint32_t m = largestTrajectoryId(trajectory);
    Points points;
    Points colors;
    uint32_t id = 0;
    while (id <= m) {
        const TrajectoryKeyframe* entry = findEntry(trajectory, static_cast<uint16_t>(id));
        if (!entry || entry->cameraId != 0) {
            ++id;
            continue;
        }
        uint32_t next = id + 1;
        const TrajectoryKeyframe* nextEntry = nullptr;
        for (; next <= m; ++next) {
            nextEntry = findEntry(trajectory, static_cast<uint16_t>(next));
            if (nextEntry && nextEntry->cameraId == 0) break;
            // Clearing the pointer keeps an entry of another camera from being taken as the end
            // point when the search runs out of ids.
            nextEntry = nullptr;
        }
        if (!nextEntry) break;
        const AR::Math::Vec3F c = AR::CV::Color::jet(m == 0 ? 0.0f : static_cast<float>(id) / static_cast<float>(m));
        points.push_back(entry->pose.translation());
        points.push_back(nextEntry->pose.translation());
        colors.push_back(c);
        colors.push_back(c);
        // The end of this segment becomes the start of the next, which keeps the path connected
        // and avoids searching the skipped ids again.
        id = next;
    }
    Element node = group(writer, "KeyframesPath");
    addLines(writer, points, &colors, kWhite);
}

// Joins the keyframes in the order of the container, without looking at their camera. Here n
// keyframes give n - 1 segments, so a single keyframe gives none.
void SourceMapX3DExport::addKeyframesPath(const SourceKeyframeSet& keyframes) {
    Points points;
    const SourceKeyframeVectorWithUniqueId& all = keyframes.getKeyframes();
    SourceKeyframeVectorWithUniqueId::const_iterator it = all.begin();
    // The second iterator starts one step ahead, and that step is valid only when the container
    // has an element.
    if (it != all.end()) {
        SourceKeyframeVectorWithUniqueId::const_iterator next = it;
        for (++next; next != all.end(); ++it, ++next) {
            points.push_back((*it)->getInversePose().translation());
            points.push_back((*next)->getInversePose().translation());
        }
    }
    Element node = group(writer, "KeyframesPath");
    addLines(writer, points, nullptr, kWhite);
}

void SourceMapX3DExport::connectStereoKeyframePair(const SourceMap& map) {
    if (map.getKeyframeSet().size() == 0) return;
    const SourceMap::Trajectory& trajectory = map.getTrajectory();
    // The bound comes from the keyframe set while the entries come from the trajectory, so later
    // trajectory entries that are not in the set stay out of reach.
    const uint32_t m = largestKeyframeId(map.getKeyframeSet());
    Points points;
    Points colors;
    for (uint32_t id = 0; id <= m; ++id) {
        const TrajectoryKeyframe* primary = findEntry(trajectory, static_cast<uint16_t>(id));
        if (!primary || primary->cameraId != 0 || !primary->isKeyframe) continue;
        AR::Math::Vec3F previous = primary->pose.translation();
        // Entries of other cameras that directly follow a camera 0 keyframe are chained to it.
        // With id 4 on camera 0, 5 on camera 1, 6 on camera 2 and 7 on camera 0, the segments are
        // 4-5 and 5-6. A missing id ends the chain just as a new camera 0 entry does.
        for (uint32_t other = id + 1; other <= m; ++other) {
            const TrajectoryKeyframe* secondary = findEntry(trajectory, static_cast<uint16_t>(other));
            if (!secondary || secondary->cameraId == 0) break;
            points.push_back(previous);
            points.push_back(secondary->pose.translation());
            colors.push_back(kWhite);
            colors.push_back(kWhite);
            previous = secondary->pose.translation();
        }
    }
    Element node = group(writer, "KeyframesPath");
    addLines(writer, points, &colors, kWhite);
}

void SourceMapX3DExport::addAxes(const Pose& pose) {
    // X3D lets a node be named once with DEF and repeated with USE. Later calls only refer to the
    // first group, so the pose of the first call applies to them as well and their own argument is
    // not read.
    if (axesDefined) {
        Element reference = writer.create("Group");
        Writer::set(reference.get(), "USE", "Axes");
        return;
    }
    Element node = group(writer, "Axes");
    Element transform = writer.addTransform(pose);
    for (int axis = 0; axis < 3; ++axis) {
        AR::Math::Vec3F offset(0.0f, 0.0f, 0.0f);
        AR::Math::Vec3F color(0.0f, 0.0f, 0.0f);
        AR::Math::Vec3F size(0.005f, 0.005f, 0.005f);
        // The box is 0.1 long and centred at 0.05, so it runs from the origin to 0.1 along its
        // axis. The colour uses the same index, which makes x red, y green and z blue.
        offset.getItem(axis) = 0.05f;
        color.getItem(axis) = 1.0f;
        size.getItem(axis) = 0.1f;
        Element shift = writer.addTranslationOnlyTransform(offset);
        Element shape = writer.create("Shape");
        { Element appearance = writer.addMaterial(color, color); }
        Element box = writer.addBox(size);
    }
    axesDefined = true;
}

// Leaves out points that lie extremely far from the origin and draws the rest in two sets, inliers
// and outliers. Distances are gathered in a first pass because the limit depends on all of them.
void SourceMapX3DExport::addMapPoints(const SourceMapPointSet& set) {
    const SourceMapPointVectorWithUniqueId& all = set.getMapPoints();
    std::vector<float> distances;
    distances.reserve(all.size());
    for (SourceMapPointVectorWithUniqueId::const_iterator it = all.begin(); it != all.end(); ++it) {
        distances.push_back(AR::Math::length((*it)->getPosition()));
    }
    float limit = 0.0f;
    if (!distances.empty()) {
        std::vector<float> sorted(distances);
        // With 250 points k is 247, so the limit is twice the distance at rank 247 when counted
        // from 0. Up to 100 points k is the last index, the limit is twice the largest distance,
        // and nothing is dropped. The index stays below the size because the factor is less than
        // 1.
        const size_t k = static_cast<size_t>(static_cast<double>(sorted.size()) * 0.99);
        // A partial ordering is enough, since only the element at k is read. It works on a copy
        // because the second pass needs the distances in the order of the points.
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
        limit = 2.0f * sorted[k];
    }
    Points inliers;
    Points outliers;
    size_t i = 0;
    for (SourceMapPointVectorWithUniqueId::const_iterator it = all.begin(); it != all.end(); ++it, ++i) {
        if (distances[i] > limit) continue;
        ((*it)->isInlier() ? inliers : outliers).push_back((*it)->getPosition());
    }
    Element node = group(writer, "MapPoints");
    if (inliers.size() > 0) addColoredPoints(writer, inliers, AR::Math::Vec3F(242.0f / 255.0f, 235.0f / 255.0f, 199.0f / 255.0f));
    if (outliers.size() > 0) addColoredPoints(writer, outliers, AR::Math::Vec3F(1.0f, 0.1f, 0.0f));
}

void SourceMapX3DExport::addICPFeatures(const SourceKeyframeSet& keyframes) {
    float h = 0.0f;
    float s = 1.0f;
    float v = 1.0f;
    Points points;
    Points colors;
    const SourceKeyframeVectorWithUniqueId& all = keyframes.getKeyframes();
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = all.begin(); it != all.end(); ++it) {
        const ICPFeatures::Ptr features = (*it)->getICPFeatures();
        // Frames without features are passed over before the hue advances, so they use up no
        // colour.
        if (!features) continue;
        const AR::Math::Vec3F color = hsvColor(h, s, v);
        h += 30.0f;
        // After hue 330 the sum is 360, which becomes 10 with saturation and value lowered to 0.8.
        // The next round is thus both paler and shifted by ten degrees, and does not repeat the
        // colours of the first.
        if (h >= 360.0f) {
            s -= 0.2f;
            v -= 0.2f;
            h -= 350.0f;
            if (static_cast<double>(s) < 0.4) {
                s += 0.9f;
                v += 0.9f;
            }
        }
        const Pose& cameraToWorld = (*it)->getInversePose();
        for (uint32_t i = 0; i < features->pointsNormals.size(); ++i) {
            const AR::Math::Vector<float, 6>& feature = features->pointsNormals[i];
            // Of the six numbers only the first three, the position in the camera frame, are used;
            // the keyframe pose then moves them to world coordinates.
            const AR::Math::Vec3F p(feature.getItem(0), feature.getItem(1), feature.getItem(2));
            points.push_back(cameraToWorld * p);
            colors.push_back(color);
        }
    }
    Element pointSet = writer.addPointSet(colors, points);
}

void SourceMapX3DExport::addBillboards(uint32_t gbaRevision, const char* text) {
    // In an X3D Text node each quoted part is a line of its own, so the quotes belong to the value
    // and the optional text becomes a third line.
    AR::Common::String label = AR::Common::StringTool::format(
        "\"Map Revision: %d\" \"GBA Revision: %d\"", static_cast<int>(lastExportedRevision), static_cast<int>(gbaRevision));
    if (text) label.append(AR::Common::StringTool::format(" \"%s\"", text));
    Element node = group(writer, "Billboards");
    {
        // The sensor reports the position and orientation of the viewer while the viewer is inside
        // its box, here up to 500 units from the centre along each axis.
        Element sensor = writer.create("ProximitySensor");
        Writer::set(sensor.get(), "DEF", "PROX_SENSOR");
        Writer::set(sensor.get(), "size", AR::Math::Vec3F(1000.0f, 1000.0f, 1000.0f));
    }
    {
        Element anchor = writer.create("Transform");
        Writer::set(anchor.get(), "DEF", "NOTRANSFORM");
        // This offset sits inside the transform that follows the viewer, so the label keeps its
        // place in the view: to the left, above the centre and five units ahead.
        Element shift = writer.addTranslationOnlyTransform(AR::Math::Vec3F(-3.0f, 1.5f, -5.0f));
        Element shape = writer.create("Shape");
        { Element appearance = writer.addMaterial(kWhite); }
        Element textNode = writer.addText(label);
        Element font = writer.create("FontStyle");
        Writer::set(font.get(), "size", 0.2f);
    }
    const char* const routes[2][2] = {{"position_changed", "set_translation"},
                                      {"orientation_changed", "set_rotation"}};
    // The routes copy the sensor output to the transform. They come after both nodes because a
    // ROUTE refers to names that have to be defined earlier in the scene.
    for (const auto& route : routes) {
        Element node2 = writer.create("ROUTE");
        Writer::set(node2.get(), "fromNode", "PROX_SENSOR");
        Writer::set(node2.get(), "fromField", route[0]);
        Writer::set(node2.get(), "toNode", "NOTRANSFORM");
        Writer::set(node2.get(), "toField", route[1]);
    }
}

void SourceMapX3DExport::addConnectivityGraph(const SourceKeyframeSet& keyframes, const SourceMap& map) {
    Points points;
    const SourceKeyframeVectorWithUniqueId& all = keyframes.getKeyframes();
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = all.begin(); it != all.end(); ++it) {
        const MapGraph::EdgeView* edges = map.getMapGraph().getNeighbors((*it)->getId().uniqueId.get());
        if (!edges) continue;
        for (uint32_t i = 0; i < edges->size(); ++i) {
            const MapGraph::Edge& edge = (*edges)[i];
            // Edges of weight 0 or 1 are left out, so only links with a weight of at least 2 are
            // drawn.
            if (edge.weight <= 1) continue;
            // A neighbour the set does not hold is passed over.
            const SourceKeyframe* neighbour = keyframes.getKeyframe(KeyframeId(KeyframeId::UniqueId(edge.to)));
            if (!neighbour) continue;
            points.push_back((*it)->getInversePose().translation());
            points.push_back(neighbour->getInversePose().translation());
        }
    }
    Element node = group(writer, "Connectivity Graph");
    addLines(writer, points, nullptr, AR::Math::Vec3F(0.4f, 0.4f, 0.4f));
}

}  // namespace SLAM
