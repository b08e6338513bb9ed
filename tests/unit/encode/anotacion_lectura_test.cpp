/*
 * Checks how read_anotacion turns an already parsed JSON value into an Anotacion, and which
 * message it gives when it refuses. A record may come as an object with named fields or as an
 * array with fixed positions, and its points have the same two forms; the tests cover both and the
 * defaults for what is left out. Repeated keys are no longer visible in a parsed value, so the
 * last test turns to parse_json_strict, which has to reject such text before the reader is
 * reached.
 */
#include <string>

#include <gtest/gtest.h>

#include "encode/anotacion.h"
#include "util/json.h"

namespace glimmora {
namespace {

using nlohmann::json;

TEST(LeerAnotacion, ObjectForm) {
    // Unknown keys are skipped at both levels: `id` and `extra` in the record, `pressure` in a
    // point. The two points use different forms within one list. Integers are accepted for float
    // fields, and -2 must come through without clamping.
    const auto res = read_anotacion(json::parse(R"({
        "kind": "text", "x1": 0.25, "y1": 1, "x2": -2, "y2": 0.5, "color": "#FF0000", "text": "hola",
        "points": [{"x": 0.1, "y": 0.2, "pressure": 3}, [0.5, 0.5]], "size": 20, "rotation": -45.5,
        "id": "ignored", "extra": {"nested": true}
    })"));
    // Fatal, because value() is read next; the detail is printed to show why the reader refused.
    ASSERT_TRUE(res.ok()) << res.error().detail;
    const Anotacion& a = res.value();
    EXPECT_EQ("text", a.kind);
    EXPECT_FLOAT_EQ(0.25f, a.x1);
    EXPECT_FLOAT_EQ(1.0f, a.y1);
    EXPECT_FLOAT_EQ(-2.0f, a.x2);
    EXPECT_FLOAT_EQ(0.5f, a.y2);
    EXPECT_EQ("#FF0000", a.color);
    EXPECT_EQ("hola", a.text);
    ASSERT_EQ(2u, a.points.size());
    // 0.1 and 0.2 have no exact binary form, so these use the tolerant float comparison.
    EXPECT_FLOAT_EQ(0.1f, a.points[0].x);
    EXPECT_FLOAT_EQ(0.2f, a.points[0].y);
    EXPECT_FLOAT_EQ(0.5f, a.points[1].x);
    EXPECT_FLOAT_EQ(0.5f, a.points[1].y);
    // size and rotation are optional, and comparing one with a plain float checks presence and
    // value together, since an empty optional equals no number. Both values are exact in binary.
    EXPECT_EQ(20.0f, a.size);
    EXPECT_EQ(-45.5f, a.rotation);
}

TEST(LeerAnotacion, OptionalFieldsDefault) {
    // Two object texts and two array texts with the same result. A missing size, an explicit null
    // and an array that stops after the fifth element all leave the optional empty, while color
    // and text fall back to empty strings and points to an empty list.
    for (const char* text : {R"({"kind": "box", "x1": 0, "y1": 0, "x2": 1, "y2": 1})",
                             R"({"kind": "box", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "size": null, "rotation": null})",
                             R"(["box", 0, 0, 1, 1])", R"(["box", 0, 0, 1, 1, "", "", [], null, null])"}) {
        SCOPED_TRACE(text);
        const auto res = read_anotacion(json::parse(text));
        ASSERT_TRUE(res.ok()) << res.error().detail;
        EXPECT_EQ("box", res.value().kind);
        EXPECT_EQ("", res.value().color);
        EXPECT_EQ("", res.value().text);
        EXPECT_TRUE(res.value().points.empty());
        EXPECT_FALSE(res.value().size.has_value());
        EXPECT_FALSE(res.value().rotation.has_value());
    }
}

TEST(LeerAnotacion, ArrayFormInKeyOrder) {
    // Positions are kind, x1, y1, x2, y2, color, text, points, size, rotation. So 2.5 at index 2
    // is y1 and 4 at index 4 is y2, and the inner [0, 1] gives a point with y = 1.
    const auto res = read_anotacion(json::parse(R"(["step", 1, 2.5, 3, 4, "#00FF00", "7", [[0, 1]], 12, 90])"));
    ASSERT_TRUE(res.ok()) << res.error().detail;
    const Anotacion& a = res.value();
    EXPECT_EQ("step", a.kind);
    EXPECT_FLOAT_EQ(2.5f, a.y1);
    EXPECT_FLOAT_EQ(4.0f, a.y2);
    EXPECT_EQ("#00FF00", a.color);
    EXPECT_EQ("7", a.text);
    ASSERT_EQ(1u, a.points.size());
    EXPECT_FLOAT_EQ(1.0f, a.points[0].y);
    EXPECT_EQ(12.0f, a.size);
    EXPECT_EQ(90.0f, a.rotation);
}

TEST(LeerAnotacion, PointForms) {
    const auto as_array = read_punto_anotacion(json::parse("[0.5, 0.5]"));
    // The keys are in reverse order on purpose: in the object form they are found by name, not by
    // position.
    const auto as_object = read_punto_anotacion(json::parse(R"({"y": 0.5, "x": 0.5})"));
    ASSERT_TRUE(as_array.ok());
    ASSERT_TRUE(as_object.ok());
    EXPECT_EQ(as_array.value().x, as_object.value().x);
    EXPECT_EQ(as_array.value().y, as_object.value().y);
    // The comparisons above would also hold if both forms gave the same wrong number, so one value
    // is pinned.
    EXPECT_FLOAT_EQ(0.5f, as_array.value().x);
}

TEST(LeerAnotacion, RefusalsCarryTheReaderMessage) {
    struct Case {
        const char* json_text;
        const char* message;
    };
    // Null is accepted for size and rotation but refused for color and for coordinates, though
    // color may be left out. Numbers in strings are not converted: "0" is an invalid type. An
    // array record must have 5 to 10 elements, so 4 and 11 are refused by length. Errors inside a
    // point read like those of the record, with no path to the element.
    const Case cases[] = {
        {R"({"x1": 0, "y1": 0, "x2": 1, "y2": 1})", "missing field `kind`"},
        {R"({"kind": "box", "x1": 0, "y1": 0, "x2": 1})", "missing field `y2`"},
        {R"({"kind": "box", "x1": "a", "y1": 0, "x2": 1, "y2": 1})", R"(invalid type: string "a", expected f32)"},
        {R"({"kind": 5, "x1": 0, "y1": 0, "x2": 1, "y2": 1})", "invalid type: integer `5`, expected a string"},
        {R"({"kind": "box", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "size": true})",
         "invalid type: boolean `true`, expected f32"},
        {R"({"kind": "box", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "color": null})",
         "invalid type: null, expected a string"},
        {R"({"kind": "box", "x1": 0, "y1": 0, "x2": 1, "y2": null})", "invalid type: null, expected f32"},
        {R"({"kind": "box", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "points": {}})",
         "invalid type: map, expected a sequence"},
        {R"({"kind": "brush", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "points": [[1, 2, 3]]})",
         "invalid length 3, expected struct PuntoAnotacion with 2 elements"},
        {R"({"kind": "brush", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "points": [{"x": 1}]})", "missing field `y`"},
        {R"({"kind": "brush", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "points": [7]})",
         "invalid type: integer `7`, expected struct PuntoAnotacion"},
        {R"(["box", 0, 0, 1])", "invalid length 4, expected struct Anotacion with 5 to 10 elements"},
        {R"(["box", 0, 0, 1, 1, "", "", [], null, null, 0])",
         "invalid length 11, expected struct Anotacion with 5 to 10 elements"},
        {R"(["box", 0, "0", 1, 1])", R"(invalid type: string "0", expected f32)"},
        {R"("box")", R"(invalid type: string "box", expected struct Anotacion)"},
        {"null", "invalid type: null, expected struct Anotacion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json_text);
        const auto res = read_anotacion(json::parse(c.json_text));
        // Fatal, because error() is read only once the refusal is certain.
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(AppError::Kind::Json, res.error().kind);
        // Compares the full message, so quoting matters too: strings appear in double quotes,
        // integers and booleans in backticks.
        EXPECT_EQ(c.message, res.error().detail);
    }
}

TEST(LeerAnotacion, RepeatedKeysAreRefusedByTheTextParser) {
    // The value the reader gets has already dropped one of the two; the strict parser the
    // callers use must refuse the text, for the record and for its points alike.
    for (const char* text : {R"({"kind": "box", "kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": 1})",
                             R"({"kind": "brush", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "points": [{"x": 1, "x": 2, "y": 3}]})"}) {
        const auto parsed = parse_json_strict(text);
        // Index 1 is the alternative that holds the error text. The check is fatal because
        // std::get<1> throws if the parser returned a value instead.
        ASSERT_EQ(1u, parsed.index()) << text;
        // Looks only for the phrase, so the rest of the parser's message may change without
        // failing this test.
        EXPECT_NE(std::string::npos, std::get<1>(parsed).find("duplicate field")) << std::get<1>(parsed);
    }
}

}  // namespace
}  // namespace glimmora
