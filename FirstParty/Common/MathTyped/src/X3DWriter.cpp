#include "AR/Common/X3DWriter.h"

#include "AR/Common/LogError.h"
#include "AR/Math/Rotation.h"

#include <cstdio>

namespace AR {
namespace Common {

namespace {

// Buffer sizes of the field formats; longer output is cut at the buffer.
constexpr size_t NUMBER_BUFFER = 32;
constexpr size_t VECTOR_BUFFER = 128;
constexpr size_t ITEM_BUFFER = 256;

const char* const PROTOTYPE_URL =
    "\"HeadsUpDisplayPrototype.x3d#HeadsUpDisplay\" "
    "\"https://savage.nps.edu/Savage/Tools/HeadsUpDisplays/HeadsUpDisplayPrototype.x3d#HeadsUpDisplay\" "
    "\"HeadsUpDisplayPrototype.wrl#HeadsUpDisplay\" "
    "\"https://savage.nps.edu/Savage/Tools/HeadsUpDisplays/HeadsUpDisplayPrototype.wrl#HeadsUpDisplay\"";

void setText(TiXmlElement* element, const char* name, const char* text) {
    if (element) element->SetAttribute(name, text);
}

String vectorText(const X3DWriter::Vector3& v) {
    char buffer[VECTOR_BUFFER];
    std::snprintf(buffer, sizeof(buffer), "%f %f %f", v.getItem(0), v.getItem(1), v.getItem(2));
    return String(buffer);
}

// Every item, the last included, ends with a blank.
String listText(const Vector<X3DWriter::Vector3>& values) {
    String text;
    char buffer[ITEM_BUFFER];
    for (const X3DWriter::Vector3& v : values) {
        std::snprintf(buffer, sizeof(buffer), "%.3f %.3f %.3f ", v.getItem(0), v.getItem(1), v.getItem(2));
        text.append(buffer);
    }
    return text;
}

String listText(const Vector<X3DWriter::Vector2>& values) {
    String text;
    char buffer[ITEM_BUFFER];
    for (const X3DWriter::Vector2& v : values) {
        std::snprintf(buffer, sizeof(buffer), "%.3f %.3f ", v.getItem(0), v.getItem(1));
        text.append(buffer);
    }
    return text;
}

String listText(const Vector<X3DWriter::Vector2I>& values) {
    String text;
    char buffer[ITEM_BUFFER];
    for (const X3DWriter::Vector2I& v : values) {
        std::snprintf(buffer, sizeof(buffer), "%d %d ", v.getItem(0), v.getItem(1));
        text.append(buffer);
    }
    return text;
}

template <class T>
String scalarListText(const Vector<T>& values, const char* format) {
    String text;
    char buffer[ITEM_BUFFER];
    for (const T& value : values) {
        std::snprintf(buffer, sizeof(buffer), format, value);
        text.append(buffer);
    }
    return text;
}

String listText(const Vector<int>& values) { return scalarListText(values, "%d "); }
String listText(const Vector<unsigned int>& values) { return scalarListText(values, "%u "); }
String listText(const Vector<float>& values) { return scalarListText(values, "%f "); }
String listText(const Vector<uint16_t>& values) {
    String text;
    char buffer[ITEM_BUFFER];
    for (uint16_t value : values) {
        std::snprintf(buffer, sizeof(buffer), "%u ", static_cast<unsigned int>(value));
        text.append(buffer);
    }
    return text;
}

// Indices as given, or with -1 after every groupSize-th one (a short last
// group gets none) written as signed numbers.
template <class INDEX>
String coordIndexText(const Vector<INDEX>& indices, uint8_t groupSize) {
    if (groupSize == 0) return listText(indices);
    Vector<int> grouped;
    grouped.reserve(indices.size() + indices.size() / groupSize);
    for (uint32_t i = 0; i < indices.size(); ++i) {
        grouped.push_back(static_cast<int>(indices[i]));
        if ((i + 1) % groupSize == 0) grouped.push_back(-1);
    }
    return listText(grouped);
}

}  // namespace

X3DWriter::X3DWriter()
    : pointSetCount(0), lineSetCount(0), faceSetCount(0), initialised(false), document(), current(0), root(0) {}

X3DWriter::~X3DWriter() {}

void X3DWriter::init(bool withScreenAlignedPrototype) {
    document.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    root = new TiXmlElement("X3D");
    root->LinkEndChild(new TiXmlComment("Generated with the Norvane X3DWriter"));
    root->SetAttribute("profile", "Interchange");
    root->SetAttribute("version", "3.2");
    TiXmlElement* scene = new TiXmlElement("Scene");
    root->LinkEndChild(scene);
    current = scene;
    document.LinkEndChild(root);
    initialised = true;
    if (withScreenAlignedPrototype) declareScreenAlignedPrototype();
}

void X3DWriter::declareScreenAlignedPrototype() {
    static const char* const fields[4][3] = {{"children", "MFNode", "inputOutput"},
                                             {"screenOffset", "SFVec3f", "inputOutput"},
                                             {"position_changed", "SFVec3f", "outputOnly"},
                                             {"orientation_changed", "SFRotation", "outputOnly"}};
    TiXmlElement* declaration = push("ExternProtoDeclare");
    declaration->SetAttribute("name", "ScreenAligned");
    declaration->SetAttribute("url", PROTOTYPE_URL);
    for (const auto& field : fields) {
        TiXmlElement* element = addClosedChild("field");
        element->SetAttribute("name", field[0]);
        element->SetAttribute("type", field[1]);
        element->SetAttribute("accessType", field[2]);
    }
    pop();
}

void X3DWriter::addComment(const String& text) {
    if (!initialised) return;
    root->LinkEndChild(new TiXmlComment(text.c_str()));
}

X3DWriter::ScopedElement X3DWriter::create(const char* nodeName) {
    TiXmlElement* element = push(nodeName);
    return element ? ScopedElement(element, this) : ScopedElement();
}

void X3DWriter::pop() {
    if (!initialised || !current) return;
    TiXmlNode* parent = current->Parent();
    if (!parent || !parent->ToElement() || parent == root) return;
    current = parent->ToElement();
}

bool X3DWriter::write(const String& fileName) {
    if (!initialised) return false;
    return document.SaveFile(fileName.c_str());
}

Vector<int> X3DWriter::generateIndexVector(int begin, int end, int groupSize) {
    Vector<int> indices;
    AR_ASSERT(begin<=end);
    for (int value = begin, count = 1; value < end; ++value, ++count) {
        indices.push_back(value);
        if (groupSize > 0 && count % groupSize == 0) indices.push_back(-1);
    }
    return indices;
}

void X3DWriter::set(TiXmlElement* element, const char* name, float value) {
    char buffer[NUMBER_BUFFER];
    std::snprintf(buffer, sizeof(buffer), "%f", value);
    setText(element, name, buffer);
}

void X3DWriter::set(TiXmlElement* element, const char* name, int value) {
    char buffer[NUMBER_BUFFER];
    std::snprintf(buffer, sizeof(buffer), "%d", value);
    setText(element, name, buffer);
}

void X3DWriter::set(TiXmlElement* element, const char* name, const char* value) { setText(element, name, value); }

void X3DWriter::set(TiXmlElement* element, const char* name, const String& value) {
    setText(element, name, value.c_str());
}

void X3DWriter::set(TiXmlElement* element, const char* name, const Vector2& value) {
    char buffer[VECTOR_BUFFER];
    std::snprintf(buffer, sizeof(buffer), "%f %f", value.getItem(0), value.getItem(1));
    setText(element, name, buffer);
}

void X3DWriter::set(TiXmlElement* element, const char* name, const Vector3& value) {
    setText(element, name, vectorText(value).c_str());
}

void X3DWriter::set(TiXmlElement* element, const char* name, const Vector4& value) {
    char buffer[VECTOR_BUFFER];
    std::snprintf(buffer, sizeof(buffer), "%f %f %f %f", value.getItem(0), value.getItem(1), value.getItem(2),
                  value.getItem(3));
    setText(element, name, buffer);
}

void X3DWriter::set(TiXmlElement* element, const char* name, const Vector<Vector3>& values) {
    setText(element, name, listText(values).c_str());
}

void X3DWriter::set(TiXmlElement* element, const char* name, const Vector<Vector2>& values) {
    setText(element, name, listText(values).c_str());
}

void X3DWriter::set(TiXmlElement* element, const char* name, const Vector<Vector2I>& values) {
    setText(element, name, listText(values).c_str());
}

void X3DWriter::set(TiXmlElement* element, const char* name, const Vector<int>& values) {
    setText(element, name, listText(values).c_str());
}

void X3DWriter::set(TiXmlElement* element, const char* name, const Vector<unsigned int>& values) {
    setText(element, name, listText(values).c_str());
}

void X3DWriter::set(TiXmlElement* element, const char* name, const Vector<uint16_t>& values) {
    setText(element, name, listText(values).c_str());
}

void X3DWriter::set(TiXmlElement* element, const char* name, const Vector<float>& values) {
    setText(element, name, listText(values).c_str());
}

TiXmlElement* X3DWriter::push(const char* nodeName) {
    if (!initialised || !current) return 0;
    TiXmlElement* element = new TiXmlElement(nodeName);
    current->LinkEndChild(element);
    current = element;
    return element;
}

TiXmlElement* X3DWriter::addClosedChild(const char* nodeName) {
    TiXmlElement* element = push(nodeName);
    if (element) pop();
    return element;
}

void X3DWriter::setDef(TiXmlElement* element, const char* format, uint32_t& counter) {
    char buffer[ITEM_BUFFER];
    std::snprintf(buffer, sizeof(buffer), format, static_cast<unsigned long>(counter));
    ++counter;
    setText(element, "DEF", buffer);
}

X3DWriter::ScopedElement X3DWriter::addBackground(const Vector3& color) {
    ScopedElement background = create("Background");
    set(background.get(), "skyColor", color);
    return background;
}

X3DWriter::ScopedElement X3DWriter::addMaterial(const Vector3& emissive) {
    if (!push("Appearance")) return ScopedElement();
    TiXmlElement* material = addClosedChild("Material");
    set(material, "emissiveColor", emissive);
    return ScopedElement(material, this);
}

X3DWriter::ScopedElement X3DWriter::addMaterial(float r, float g, float b) { return addMaterial(Vector3(r, g, b)); }

X3DWriter::ScopedElement X3DWriter::addMaterial(const Vector3& emissive, const Vector3& diffuse) {
    ScopedElement material = addMaterial(emissive);
    set(material.get(), "diffuseColor", diffuse);
    return material;
}

X3DWriter::ScopedElement X3DWriter::addTextureMaterial(const String& url) {
    if (!push("Appearance")) return ScopedElement();
    TiXmlElement* texture = addClosedChild("ImageTexture");
    set(texture, "url", url);
    return ScopedElement(texture, this);
}

X3DWriter::ScopedElement X3DWriter::addCone(float bottomRadius, float height) {
    ScopedElement cone = create("Cone");
    set(cone.get(), "bottomRadius", bottomRadius);
    set(cone.get(), "height", height);
    return cone;
}

X3DWriter::ScopedElement X3DWriter::addSphere(float radius) {
    ScopedElement sphere = create("Sphere");
    set(sphere.get(), "radius", radius);
    return sphere;
}

X3DWriter::ScopedElement X3DWriter::addBox(const Vector3& size) {
    ScopedElement box = create("Box");
    set(box.get(), "size", size);
    return box;
}

X3DWriter::ScopedElement X3DWriter::addPointSet(const Vector<Vector3>& colors, const Vector<Vector3>& points) {
    if (!push("Shape")) return ScopedElement();
    TiXmlElement* pointSet = push("PointSet");
    set(addClosedChild("Color"), "color", colors);
    TiXmlElement* coordinate = addClosedChild("Coordinate");
    setDef(coordinate, "PointSet%lu", pointSetCount);
    set(coordinate, "point", points);
    pop();
    return ScopedElement(pointSet, this);
}

X3DWriter::ScopedElement X3DWriter::addPointSet(const Vector3& color, const Vector<Vector3>& points) {
    if (!push("Shape")) return ScopedElement();
    TiXmlElement* pointSet = push("PointSet");
    set(addClosedChild("Color"), "color", color);
    TiXmlElement* coordinate = addClosedChild("Coordinate");
    setDef(coordinate, "PointSet%lu", pointSetCount);
    set(coordinate, "point", points);
    pop();
    return ScopedElement(pointSet, this);
}

X3DWriter::ScopedElement X3DWriter::addPointSet(const Vector<Vector3>& points) {
    if (!push("Shape")) return ScopedElement();
    TiXmlElement* pointSet = push("PointSet");
    setDef(pointSet, "PointSet%lu", pointSetCount);
    set(addClosedChild("Coordinate"), "point", points);
    pop();
    return ScopedElement(pointSet, this);
}

X3DWriter::ScopedElement X3DWriter::addNormal(const Vector<Vector3>& vectors) {
    ScopedElement normal = create("Normal");
    set(normal.get(), "vector", vectors);
    return normal;
}

X3DWriter::ScopedElement X3DWriter::addTextureCoordinate(const Vector<Vector2>& points) {
    ScopedElement coordinate = create("TextureCoordinate");
    set(coordinate.get(), "point", points);
    return coordinate;
}

X3DWriter::ScopedElement X3DWriter::addColor(const Vector<Vector3>& colors) {
    ScopedElement color = create("Color");
    set(color.get(), "color", colors);
    return color;
}

X3DWriter::ScopedElement X3DWriter::addText(const String& text) {
    ScopedElement node = create("Text");
    set(node.get(), "string", text);
    return node;
}

template <class INDEX>
X3DWriter::ScopedElement X3DWriter::lineSet(const Vector<Vector3>& points, const Vector<INDEX>& indices,
                                            uint8_t groupSize) {
    ScopedElement node = create("IndexedLineSet");
    if (!node) return node;
    setDef(node.get(), "IndexedLineSet%lu", lineSetCount);
    setText(node.get(), "coordIndex", coordIndexText(indices, groupSize).c_str());
    set(addClosedChild("Coordinate"), "point", points);
    return node;
}

X3DWriter::ScopedElement X3DWriter::addIndexedLineSet(const Vector<Vector3>& points, const Vector<int>& indices,
                                                      uint8_t groupSize) {
    return lineSet(points, indices, groupSize);
}

X3DWriter::ScopedElement X3DWriter::addIndexedLineSet(const Vector<Vector3>& points,
                                                      const Vector<unsigned int>& indices, uint8_t groupSize) {
    return lineSet(points, indices, groupSize);
}

X3DWriter::ScopedElement X3DWriter::addIndexedLineSet(const Vector<Vector3>& points,
                                                      const Vector<uint16_t>& indices, uint8_t groupSize) {
    return lineSet(points, indices, groupSize);
}

X3DWriter::ScopedElement X3DWriter::addIndexedLineSet(const Vector<Vector3>& points, const Vector<Vector3>& colors,
                                                      const Vector<int>& indices, uint8_t groupSize) {
    ScopedElement node = lineSet(points, indices, groupSize);
    if (node) set(addClosedChild("Color"), "color", colors);
    return node;
}

X3DWriter::ScopedElement X3DWriter::addIndexedLineSet(const Vector<Vector3>& points, uint8_t groupSize) {
    return lineSet(points, generateIndexVector(0, static_cast<int>(points.size()), groupSize), 0);
}

template <class INDEX>
X3DWriter::ScopedElement X3DWriter::faceSet(const Vector<Vector3>& points, const Vector<INDEX>& indices,
                                            uint8_t groupSize, bool solid) {
    ScopedElement node = create("IndexedFaceSet");
    if (!node) return node;
    setDef(node.get(), "IndexedFaceSet%lu", faceSetCount);
    setText(node.get(), "coordIndex", coordIndexText(indices, groupSize).c_str());
    if (solid) setText(node.get(), "solid", "false");
    set(addClosedChild("Coordinate"), "point", points);
    return node;
}

X3DWriter::ScopedElement X3DWriter::colorFaceSet(ScopedElement node, const Vector3& color) {
    if (!node) return node;
    setText(node.get(), "colorPerVertex", "FALSE");
    setText(node.get(), "colorIndex", "0");
    setText(node.get(), "solid", "FALSE");
    set(addClosedChild("Color"), "color", color);
    return node;
}

X3DWriter::ScopedElement X3DWriter::addIndexedFaceSet(const Vector<Vector3>& points, const Vector<int>& indices,
                                                      uint8_t groupSize) {
    return faceSet(points, indices, groupSize, true);
}

X3DWriter::ScopedElement X3DWriter::addIndexedFaceSet(const Vector<Vector3>& points,
                                                      const Vector<unsigned int>& indices, uint8_t groupSize) {
    return faceSet(points, indices, groupSize, true);
}

X3DWriter::ScopedElement X3DWriter::addIndexedFaceSet(const Vector<Vector3>& points,
                                                      const Vector<uint16_t>& indices, uint8_t groupSize) {
    return faceSet(points, indices, groupSize, false);
}

X3DWriter::ScopedElement X3DWriter::addIndexedFaceSet(const Vector<Vector3>& points, uint8_t groupSize) {
    return faceSet(points, generateIndexVector(0, static_cast<int>(points.size()), groupSize), 0, false);
}

X3DWriter::ScopedElement X3DWriter::addIndexedFaceSet(const Vector<Vector3>& points, const Vector<int>& indices,
                                                      const Vector3& color, uint8_t groupSize) {
    return colorFaceSet(addIndexedFaceSet(points, indices, groupSize), color);
}

X3DWriter::ScopedElement X3DWriter::addIndexedFaceSet(const Vector<Vector3>& points,
                                                      const Vector<unsigned int>& indices, const Vector3& color,
                                                      uint8_t groupSize) {
    return colorFaceSet(addIndexedFaceSet(points, indices, groupSize), color);
}

X3DWriter::ScopedElement X3DWriter::addIndexedFaceSet(const Vector<Vector3>& points,
                                                      const Vector<uint16_t>& indices, const Vector3& color,
                                                      uint8_t groupSize) {
    return colorFaceSet(addIndexedFaceSet(points, indices, groupSize), color);
}

X3DWriter::ScopedElement X3DWriter::addIndexedFaceSet(const Vector<Vector3>& points, const Vector3& color,
                                                      uint8_t groupSize) {
    return colorFaceSet(addIndexedFaceSet(points, groupSize), color);
}

X3DWriter::ScopedElement X3DWriter::addIndexedFaceSet(const Vector<Vector3>& points,
                                                      const Vector<unsigned int>& indices,
                                                      const Vector<Vector3>& colors, uint8_t groupSize) {
    ScopedElement node = addIndexedFaceSet(points, indices, groupSize);
    if (!node) return node;
    setText(node.get(), "colorPerVertex", "true");
    setText(node.get(), "solid", "true");
    set(addClosedChild("Color"), "color", colors);
    return node;
}

X3DWriter::ScopedElement X3DWriter::addDirectionalLight(const Vector3& direction) {
    ScopedElement light = create("DirectionalLight");
    set(light.get(), "direction", direction);
    return light;
}

X3DWriter::ScopedElement X3DWriter::addViewpoint(const String& description, const Vector3& position,
                                                 const Vector4& orientation, const Vector3& centerOfRotation) {
    ScopedElement viewpoint = create("Viewpoint");
    set(viewpoint.get(), "description", description);
    set(viewpoint.get(), "position", position);
    set(viewpoint.get(), "orientation", orientation);
    set(viewpoint.get(), "centerOfRotation", centerOfRotation);
    return viewpoint;
}

X3DWriter::ScopedElement X3DWriter::addTransform(const AR::Math::SE3<float>& pose) {
    ScopedElement transform = create("Transform");
    if (!transform) return transform;
    Vector3 axis;
    float angle = 0.f;
    AR::Math::matrix2AxisAngle(pose.rotation(), axis, angle);
    set(transform.get(), "translation", Vector3(pose.translation()));
    set(transform.get(), "rotation", Vector4(axis.getItem(0), axis.getItem(1), axis.getItem(2), angle));
    return transform;
}

X3DWriter::ScopedElement X3DWriter::addTranslationOnlyTransform(const Vector3& t) {
    ScopedElement transform = create("Transform");
    set(transform.get(), "translation", t);
    return transform;
}

X3DWriter::ScopedElement X3DWriter::addScreenAlignedGroup() {
    ScopedElement group = create("ProtoInstance");
    set(group.get(), "name", "ScreenAligned");
    return group;
}

X3DWriter::ScopedElement X3DWriter::addScreenAlignedChild(const Vector3& offset) {
    TiXmlElement* screenOffset = addClosedChild("fieldValue");
    if (!screenOffset) return ScopedElement();
    set(screenOffset, "name", "screenOffset");
    set(screenOffset, "value", offset);
    ScopedElement children = create("fieldValue");
    set(children.get(), "name", "children");
    return children;
}

}  // namespace Common
}  // namespace AR
