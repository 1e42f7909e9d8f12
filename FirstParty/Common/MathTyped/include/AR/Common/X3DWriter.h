// Builds an X3D scene (XML encoding, profile "Interchange", version "3.2") in
// memory and saves it as a text file, for looking at maps and trajectories in a
// 3-D viewer. New nodes go under the current element; every builder leaves its
// outermost node current until the returned handle is released.
#ifndef AR_COMMON_X3DWRITER_H
#define AR_COMMON_X3DWRITER_H

#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <tinyxml.h>

#include <cstdint>

namespace AR {
namespace Common {

class X3DWriter {
public:
    typedef AR::Math::Vec2F Vector2;
    typedef AR::Math::Vec3F Vector3;
    typedef AR::Math::Vec4F Vector4;
    typedef AR::Math::Vec2I Vector2I;

    // Keeps its element current while it lives: releasing a handle with an
    // element pops the writer's current element once. Handles are moved, never
    // copied, so each one is released exactly once.
    class ScopedElement {
    public:
        ScopedElement() : element(0), writer(0) {}
        ScopedElement(TiXmlElement* created, X3DWriter* owner) : element(created), writer(owner) {}
        ScopedElement(ScopedElement&& other) : element(other.element), writer(other.writer) { other.element = 0; }
        ~ScopedElement() {
            if (element && writer) writer->pop();
        }
        ScopedElement(const ScopedElement&) = delete;
        ScopedElement& operator=(const ScopedElement&) = delete;
        ScopedElement& operator=(ScopedElement&&) = delete;

        // Null when the writer was not initialised.
        TiXmlElement* get() const { return element; }
        explicit operator bool() const { return element != 0; }

    private:
        TiXmlElement* element;
        X3DWriter* writer;
    };

    X3DWriter();
    ~X3DWriter();
    X3DWriter(const X3DWriter&) = delete;
    X3DWriter& operator=(const X3DWriter&) = delete;

    // Starts the document: declaration, "X3D" root, generator comment and an
    // empty "Scene" that becomes current.
    void init(bool withScreenAlignedPrototype);
    // Appended to the root element, whatever is current.
    void addComment(const String& text);
    ScopedElement create(const char* nodeName);
    // Never rises above "Scene".
    void pop();
    // Saves the whole document; false when the save fails or nothing was started.
    bool write(const String& fileName);

    // begin .. end-1, with -1 after every groupSize-th value when groupSize > 0.
    static Vector<int> generateIndexVector(int begin, int end, int groupSize);

    // Attribute values formatted as X3D fields; an earlier value of the same
    // attribute is replaced in place. A null element is ignored.
    static void set(TiXmlElement* element, const char* name, float value);
    static void set(TiXmlElement* element, const char* name, int value);
    static void set(TiXmlElement* element, const char* name, const char* value);
    static void set(TiXmlElement* element, const char* name, const String& value);
    static void set(TiXmlElement* element, const char* name, const Vector2& value);
    static void set(TiXmlElement* element, const char* name, const Vector3& value);
    static void set(TiXmlElement* element, const char* name, const Vector4& value);
    static void set(TiXmlElement* element, const char* name, const Vector<Vector3>& values);
    static void set(TiXmlElement* element, const char* name, const Vector<Vector2>& values);
    static void set(TiXmlElement* element, const char* name, const Vector<Vector2I>& values);
    static void set(TiXmlElement* element, const char* name, const Vector<int>& values);
    static void set(TiXmlElement* element, const char* name, const Vector<unsigned int>& values);
    static void set(TiXmlElement* element, const char* name, const Vector<uint16_t>& values);
    static void set(TiXmlElement* element, const char* name, const Vector<float>& values);

    ScopedElement addBackground(const Vector3& color);
    ScopedElement addMaterial(const Vector3& emissive);
    ScopedElement addMaterial(float r, float g, float b);
    ScopedElement addMaterial(const Vector3& emissive, const Vector3& diffuse);
    ScopedElement addTextureMaterial(const String& url);
    ScopedElement addCone(float bottomRadius, float height);
    ScopedElement addSphere(float radius);
    ScopedElement addBox(const Vector3& size);
    ScopedElement addPointSet(const Vector<Vector3>& colors, const Vector<Vector3>& points);
    ScopedElement addPointSet(const Vector3& color, const Vector<Vector3>& points);
    ScopedElement addPointSet(const Vector<Vector3>& points);
    ScopedElement addNormal(const Vector<Vector3>& vectors);
    ScopedElement addTextureCoordinate(const Vector<Vector2>& points);
    ScopedElement addColor(const Vector<Vector3>& colors);
    ScopedElement addText(const String& text);

    ScopedElement addIndexedLineSet(const Vector<Vector3>& points, const Vector<int>& indices, uint8_t groupSize);
    ScopedElement addIndexedLineSet(const Vector<Vector3>& points, const Vector<unsigned int>& indices,
                                    uint8_t groupSize);
    ScopedElement addIndexedLineSet(const Vector<Vector3>& points, const Vector<uint16_t>& indices, uint8_t groupSize);
    ScopedElement addIndexedLineSet(const Vector<Vector3>& points, const Vector<Vector3>& colors,
                                    const Vector<int>& indices, uint8_t groupSize);
    ScopedElement addIndexedLineSet(const Vector<Vector3>& points, uint8_t groupSize);

    // "solid" = "false" for int and unsigned int indices only.
    ScopedElement addIndexedFaceSet(const Vector<Vector3>& points, const Vector<int>& indices, uint8_t groupSize);
    ScopedElement addIndexedFaceSet(const Vector<Vector3>& points, const Vector<unsigned int>& indices,
                                    uint8_t groupSize);
    ScopedElement addIndexedFaceSet(const Vector<Vector3>& points, const Vector<uint16_t>& indices, uint8_t groupSize);
    ScopedElement addIndexedFaceSet(const Vector<Vector3>& points, uint8_t groupSize);
    // One colour for the whole set.
    ScopedElement addIndexedFaceSet(const Vector<Vector3>& points, const Vector<int>& indices, const Vector3& color,
                                    uint8_t groupSize);
    ScopedElement addIndexedFaceSet(const Vector<Vector3>& points, const Vector<unsigned int>& indices,
                                    const Vector3& color, uint8_t groupSize);
    ScopedElement addIndexedFaceSet(const Vector<Vector3>& points, const Vector<uint16_t>& indices,
                                    const Vector3& color, uint8_t groupSize);
    ScopedElement addIndexedFaceSet(const Vector<Vector3>& points, const Vector3& color, uint8_t groupSize);
    // One colour per vertex.
    ScopedElement addIndexedFaceSet(const Vector<Vector3>& points, const Vector<unsigned int>& indices,
                                    const Vector<Vector3>& colors, uint8_t groupSize);

    ScopedElement addDirectionalLight(const Vector3& direction);
    ScopedElement addViewpoint(const String& description, const Vector3& position, const Vector4& orientation,
                               const Vector3& centerOfRotation);
    ScopedElement addTransform(const AR::Math::SE3<float>& pose);
    ScopedElement addTranslationOnlyTransform(const Vector3& t);
    ScopedElement addScreenAlignedGroup();
    ScopedElement addScreenAlignedChild(const Vector3& offset);

private:
    // A new element under the current one, made current; null when not initialised.
    TiXmlElement* push(const char* nodeName);
    // A child of the current element that is closed again at once.
    TiXmlElement* addClosedChild(const char* nodeName);
    void declareScreenAlignedPrototype();
    void setDef(TiXmlElement* element, const char* format, uint32_t& counter);

    template <class INDEX>
    ScopedElement lineSet(const Vector<Vector3>& points, const Vector<INDEX>& indices, uint8_t groupSize);
    template <class INDEX>
    ScopedElement faceSet(const Vector<Vector3>& points, const Vector<INDEX>& indices, uint8_t groupSize,
                          bool solid);
    ScopedElement colorFaceSet(ScopedElement node, const Vector3& color);

    uint32_t pointSetCount;
    uint32_t lineSetCount;
    uint32_t faceSetCount;
    bool initialised;
    TiXmlDocument document;
    TiXmlElement* current;
    TiXmlElement* root;
};

}  // namespace Common
}  // namespace AR

#endif
