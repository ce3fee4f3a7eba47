// The abbreviated geometry syntax, one row per form: what each command
// becomes in the tree, written compactly as
//   fill rule, then per figure "M x,y" + segments + "Z" if closed, where a
//   segment is L[...], C[...], Q[...] (its points) or A(...) for an arc.

#include <gtest/gtest.h>

#include <sstream>

#include "platform/XpsDocumentApi.h"
#include "runtime/xpsom/GeometryParse.h"
#include "runtime/com/Status.h"

namespace Brindle::Runtime::Xpsom {
namespace {

std::string Points(const std::vector<Point>& points) {
    std::ostringstream text;
    for (std::size_t i = 0; i < points.size(); ++i) text << (i ? " " : "") << points[i].x << "," << points[i].y;
    return text.str();
}

std::string Describe(const PathGeometry& geometry) {
    std::ostringstream text;
    text << (geometry.fillRule == FillRule::NonZero ? "F1" : "F0");
    for (const PathFigure& figure : geometry.figures) {
        text << " M" << figure.startPoint.x << "," << figure.startPoint.y;
        for (const PathSegment& segment : figure.segments) {
            if (auto* line = std::get_if<PolyLineSegment>(&segment)) text << " L[" << Points(line->points) << "]";
            if (auto* cubic = std::get_if<PolyBezierSegment>(&segment)) text << " C[" << Points(cubic->points) << "]";
            if (auto* quad = std::get_if<PolyQuadraticBezierSegment>(&segment))
                text << " Q[" << Points(quad->points) << "]";
            if (auto* arc = std::get_if<ArcSegment>(&segment))
                text << " A(" << arc->size.width << "," << arc->size.height << " " << arc->rotationAngle << " "
                     << arc->isLargeArc << " " << (arc->sweepDirection == SweepDirection::Clockwise) << " "
                     << arc->point.x << "," << arc->point.y << ")";
        }
        if (figure.isClosed) text << " Z";
    }
    return text.str();
}

TEST(AbbreviatedGeometry, EachCommandBecomesItsSegments) {
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        {"M 0,0 L 10,0", "F0 M0,0 L[10,0]"},
        {"F1 M 0,0 L 10,0", "F1 M0,0 L[10,0]"},
        {"F0M0,0L10,0", "F0 M0,0 L[10,0]"},
        // Repetition: further pairs after M are lines; L repeats itself.
        {"M 0,0 10,0 10,10", "F0 M0,0 L[10,0 10,10]"},
        {"M 0,0 L 1,1 2,2 L 3,3", "F0 M0,0 L[1,1 2,2 3,3]"},
        // Relative forms from the current point.
        {"m 5,5 l 10,0 0,10", "F0 M5,5 L[15,5 15,15]"},
        {"M 1,1 m 2,2 l 1,0", "F0 M1,1 M3,3 L[4,3]"},
        {"M 0,0 H 10 V 20 h -5 v -5", "F0 M0,0 L[10,0 10,20 5,20 5,15]"},
        {"M 0,0 C 1,2 3,4 5,6", "F0 M0,0 C[1,2 3,4 5,6]"},
        {"M 1,1 c 1,1 2,2 3,3", "F0 M1,1 C[2,2 3,3 4,4]"},
        // S reflects the previous curve's second control point, or starts
        // at the current point after anything else.
        {"M 0,0 C 0,10 10,10 10,0 S 20,-10 20,0", "F0 M0,0 C[0,10 10,10 10,0 10,-10 20,-10 20,0]"},
        {"M 0,0 L 5,0 S 10,5 10,0", "F0 M0,0 L[5,0] C[5,0 10,5 10,0]"},
        {"M 0,0 Q 5,5 10,0 q 5,5 10,0", "F0 M0,0 Q[5,5 10,0 15,5 20,0]"},
        {"M 0,0 A 5,5 30 1 0 10,0", "F0 M0,0 A(5,5 30 1 0 10,0)"},
        {"M 0,0 a 5 6 0 0 1 10 0 5 5 0 1 1 20 0", "F0 M0,0 A(5,6 0 0 1 10,0) A(5,5 0 1 1 30,0)"},
        {"M 0,0 A -5,-5 0 0 0 1,1", "F0 M0,0 A(5,5 0 0 0 1,1)"},
        // Z closes; drawing on starts a new figure at the closed one's start.
        {"M 1,1 L 2,2 Z", "F0 M1,1 L[2,2] Z"},
        {"M 1,1 L 2,2 z L 3,3", "F0 M1,1 L[2,2] Z M1,1 L[3,3]"},
        {"M 0,0 L 1,1 Z M 5,5 L 6,6 Z", "F0 M0,0 L[1,1] Z M5,5 L[6,6] Z"},
        // Separators, exponents, leading dots and signs.
        {"M0 0L10 0", "F0 M0,0 L[10,0]"},
        {"M 0,0 L10-5", "F0 M0,0 L[10,-5]"},
        {"M .5.5 L -.5-.5", "F0 M0.5,0.5 L[-0.5,-0.5]"},
        {"M 1e1,2E-1 L +1,-1e+1", "F0 M10,0.2 L[1,-10]"},
        {"  M\t0 ,\n0  L 1 , 1  ", "F0 M0,0 L[1,1]"},
        {"", "F0"},
        {"M 0,0", "F0 M0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Describe(ParseAbbreviatedGeometry(c.text)), c.tree);
    }
}

TEST(AbbreviatedGeometry, WhatDoesNotParseIsRefusedWithItsPlace) {
    struct Case {
        const char* text;
        HRESULT status;
    } cases[] = {
        {"L 1,1", XPS_E_INVALID_MARKUP},            // no figure started
        {"M 0,0 L 1", XPS_E_INVALID_MARKUP},        // half a point
        {"M 0,0 X 1,1", XPS_E_INVALID_MARKUP},      // unknown command
        {"M 0,0 A 1,1 0 2 0 3,3", XPS_E_INVALID_MARKUP},  // flag not 0 or 1
        {"F2 M 0,0", XPS_E_INVALID_MARKUP},
        {"M 0,0 F1 L 1,1", XPS_E_INVALID_MARKUP},   // F only first
        {"1,1", XPS_E_INVALID_MARKUP},
        {"M 0,0 L 1,,1", XPS_E_INVALID_MARKUP},
        {"Z", XPS_E_INVALID_MARKUP},
        {"M 0,0 L 1e999,0", XPS_E_INVALID_FLOAT},
        {"M 0,0 L NaN,0", XPS_E_INVALID_MARKUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseAbbreviatedGeometry(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const Runtime::Failure& failure) {
            EXPECT_EQ(failure.Code(), c.status);
            if (c.status == XPS_E_INVALID_MARKUP) {
                EXPECT_NE(std::string(failure.what()).find("character"), std::string::npos) << failure.what();
            }
        }
    }
}

TEST(AbbreviatedGeometry, SegmentsOfOneKindAndStrokeMergeAndOthersDoNot) {
    PathFigure figure;
    AppendSegment(figure, PolyLineSegment{{{1, 1}}, true});
    AppendSegment(figure, PolyLineSegment{{{2, 2}}, true});
    AppendSegment(figure, PolyLineSegment{{{3, 3}}, false});
    AppendSegment(figure, PolyBezierSegment{{{4, 4}, {5, 5}, {6, 6}}, false});
    AppendSegment(figure, ArcSegment{});
    AppendSegment(figure, ArcSegment{});
    ASSERT_EQ(figure.segments.size(), 5u);
    EXPECT_EQ(std::get<PolyLineSegment>(figure.segments[0]).points.size(), 2u);
    EXPECT_FALSE(std::get<PolyLineSegment>(figure.segments[1]).isStroked);
}

}  // namespace
}  // namespace Brindle::Runtime::Xpsom
