#!/usr/bin/env python3
"""Checks of the item types of msgsource-items.txt in dicora3.msg: functional
groups, directory records and the item types their sequences name."""

import os
import re
import unittest

from test_msgdata import HERE, MsgDataFixture, condition_names

SOURCE = os.path.join(HERE, "input", "msgsource-items.txt")

# Item types that stay without attributes: the items of Modified Attributes
# hold whatever was changed, and no sequence is known to carry the others.
EMPTY_BY_DESIGN = {"MODIFIED_ATTRIBUTES", "REF_ROI", "ROI_DENSITY",
                   "ROI_INTERPRETATIONS", "REF_SOURCE"}

SHARED, PER_FRAME = 0x52009229, 0x52009230


def source_item_names():
    with open(SOURCE) as f:
        return [l.split()[1] for l in f if l.startswith("item ")]


class ItemTypesTest(MsgDataFixture):
    def attr(self, defn, tag):
        self.assertIn(tag, defn, "%08X missing" % tag)
        return defn[tag]

    def test_objects_name_their_functional_group_items(self):
        cases = [
            ("ENHANCED_MR_IMAGE", "FUNCTIONAL_GROUPS", "1", "1"),
            ("MR_SPECTROSCOPY", "FUNCTIONAL_GROUPS", "1", "1"),
            # a tiled segmentation may leave the per-frame groups out
            ("SEGMENTATION", "FUNCTIONAL_GROUPS", "1", "1C"),
            ("SC_MULTIFRAME_TRUE_COLOR", "FUNCTIONAL_GROUPS", "3", "3"),
            ("ENHANCED_CT_IMAGE", "FUNCTIONAL_GROUPS_ENH_CT", "1", "1"),
            ("ENHANCED_XA_IMAGE", "FUNCTIONAL_GROUPS_ENH_XA", "1", "1"),
            ("ENHANCED_XRF_IMAGE", "FUNCTIONAL_GROUPS_ENH_XRF", "1", "1"),
            ("ENHANCED_3D_XRAY_ANGIO", "FUNCTIONAL_GROUPS_XRAY_3D_ANGIO", "1", "1"),
            ("ENHANCED_3D_XRAY_CRANIO", "FUNCTIONAL_GROUPS_XRAY_3D_CRANIO", "1", "1"),
            ("OPHTHALMIC_TOMOGRAPHY_IMAGE", "FUNC_GROUPS_OPHTHALMIC_TG", "1", "1"),
        ]
        for service, item, shared, per_frame in cases:
            with self.subTest(service=service):
                d = self.defn(service, "C_STORE_RQ")
                for tag, typ in ((SHARED, shared), (PER_FRAME, per_frame)):
                    a = self.attr(d, tag)
                    self.assertEqual((a.type, a.items[:1]), (typ, [item]))
                # the rest of the object is still there
                self.assertEqual(self.attr(d, 0x00080016).type, "1")

    def test_functional_group_macros(self):
        # (item, tag, type, item type of the macro's sequence, condition)
        cases = [
            ("FUNCTIONAL_GROUPS_ENH_CT", 0x00209111, "1C", "FRAME_CONTENT", None),
            ("FUNCTIONAL_GROUPS_ENH_CT", 0x00289110, "1C", "PIXEL_MEASURES", None),
            ("FUNCTIONAL_GROUPS_ENH_CT", 0x00289145, "1C", "CT_PIXEL_VALUE_TRANSFORMATION", None),
            ("FUNCTIONAL_GROUPS_ENH_CT", 0x00189325, "1C", "CT_XRAY_DETAILS", "IMAGE_TYPE_ORIGINAL"),
            ("FUNCTIONAL_GROUPS_ENH_CT", 0x00189477, "1C", "IRRADIATION_EVENT_ID", None),
            ("FUNCTIONAL_GROUPS_ENH_CT", 0x00189118, "1C", "CARDIAC_TRIGGER",
             "CARDIAC_SYNCHRONIZATION_USED"),
            ("FUNCTIONAL_GROUPS_ENH_CT", 0x00209253, "1C", "RESPIRATORY_TRIGGER",
             "RESPITORY_MOTION_COMPENSATION_TECHNIQUE_NOT_NONE_OR_REALTIME_AND_RESPITORY_SIGNAL_SOURCE_IS_BELT"),
            ("FUNCTIONAL_GROUPS_ENH_CT", 0x00289132, "3", "FRAME_VOI_LUT", None),
            ("FUNCTIONAL_GROUPS", 0x00209113, "1C", "PLANE_POSITION", "DERIVATION_IMAGE_NOT_IN_FUNCTIONAL_GROUPS"),
            ("FUNCTIONAL_GROUPS", 0x00289145, "1C", "PIXEL_VALUE_TRANSFORMATION", "FRAME_TYPE_ORIGINAL"),
            ("FUNCTIONAL_GROUPS", 0x00189112, "1C", "MR_TIMING_RELATED_PARMS", "FRAME_TYPE_ORIGINAL"),
            ("FUNCTIONAL_GROUPS", 0x00189125, "1C", "MR_FOV_GEOMETRY", "FRAME_TYPE_ORIGINAL"),
            ("FUNCTIONAL_GROUPS", 0x0062000A, "1C", "SEGMENT_IDENTIFICATION", "FRAME_TYPE_ORIGINAL"),
            ("FUNCTIONAL_GROUPS", 0x00409096, "3", "REAL_WORLD_VALUE_MAPPING", None),
            ("FUNCTIONAL_GROUPS_ENH_XA", 0x00189412, "1C", "XA_XRF_FRAME_CHARACTERISTICS", None),
            ("FUNCTIONAL_GROUPS_ENH_XA", 0x00189476, "1C", "XRAY_GEOMETRY", None),
            ("FUNCTIONAL_GROUPS_ENH_XA", 0x00189401, "1C", "PROJECTION_PIXEL_CALIBRATION", None),
            ("FUNCTIONAL_GROUPS_ENH_XRF", 0x00189405, "3", "POSITIONER_POSITION", None),
            ("FUNCTIONAL_GROUPS_XRAY_3D_ANGIO", 0x00189504, "1C", "XRAY_3D_FRAME_TYPE", None),
            ("FUNCTIONAL_GROUPS_XRAY_3D_CRANIO", 0x00189341, "1C", "CONTRAST_BOLUS_USAGE_FUNC_GROUP",
             "CONTRAST_ADMINISTERED"),
            ("FUNC_GROUPS_OPHTHALMIC_TG", 0x00220031, "1C", "OPHTHALMIC_FRAME_LOCATION", None),
        ]
        for item, tag, typ, sub, cond in cases:
            with self.subTest(item=item, tag="%08X" % tag):
                a = self.attr(self.item_defn(item), tag)
                self.assertEqual((a.type, a.items[:1], a.cond), (typ, [sub], cond))
        # a macro one object has and the other has not stays out of the other
        self.assertNotIn(0x00189401, self.item_defn("FUNCTIONAL_GROUPS_ENH_XRF"))
        self.assertNotIn(0x00189118, self.item_defn("FUNCTIONAL_GROUPS_XRAY_3D_CRANIO"))
        # no functional group item requires a macro outright: each sits in
        # either the shared or the per-frame item
        for item in ("FUNCTIONAL_GROUPS", "FUNCTIONAL_GROUPS_ENH_CT", "FUNCTIONAL_GROUPS_ENH_XA",
                     "FUNCTIONAL_GROUPS_ENH_XRF", "FUNCTIONAL_GROUPS_XRAY_3D_ANGIO",
                     "FUNCTIONAL_GROUPS_XRAY_3D_CRANIO", "FUNC_GROUPS_OPHTHALMIC_TG"):
            types = {a.type for a in self.item_defn(item).values()}
            self.assertLessEqual(types, {"1C", "3"}, item)

    def test_sequences_name_their_item_types_by_context(self):
        # (definition, tag, item type named)
        cases = [
            (("ENHANCED_3D_XRAY_ANGIO", "C_STORE_RQ"), 0x00189507, "XRAY_3D_ACQUISITION_ANGIO"),
            (("ENHANCED_3D_XRAY_CRANIO", "C_STORE_RQ"), 0x00189507, "XRAY_3D_ACQUISITION_CRANIO"),
            (("ENHANCED_3D_XRAY_ANGIO", "C_STORE_RQ"), 0x00189530, "XRAY_3D_RECONSTRUCTION"),
            (("ENHANCED_CT_IMAGE", "C_STORE_RQ"), 0x00180012, "ENHANCED_CONTRAST_BOLUS_AGENT"),
            (("STANDARD_CT", "C_STORE_RQ"), 0x00180012, "CONTRAST_BOLUS_AGENT"),
            (("STANDARD_RT_PLAN", "C_STORE_RQ"), 0x300C0002, "REF_PLAN"),
            (("STANDARD_RT_DOSE", "C_STORE_RQ"), 0x300C0002, "REF_RT_PLAN"),
            (("STANDARD_RT_TREAT_SUM", "C_STORE_RQ"), 0x30080050, "TREAT_SUM_CALCULATED_DOSE_REF"),
            (("STANDARD_RT_TREAT_SUM", "C_STORE_RQ"), 0x300800E0, "TREAT_SUM_MEASURED_DOSE_REF"),
            (("SEGMENTATION", "C_STORE_RQ"), 0x00620002, "SEGMENTATION"),
            (("OPHTHALMIC_TOMOGRAPHY_IMAGE", "C_STORE_RQ"), 0x00220017, "LIGHT_PATH_FILTER_TYPE_STACK"),
            (("ENHANCED_XA_IMAGE", "C_STORE_RQ"), 0x00180036, "INTERVENTIONAL_THERAPY"),
            (("STANDARD_CT", "C_STORE_RQ"), 0x0040A390, "HL7_STRUCT_DOC_REF"),
            (("STANDARD_COMPREHENSIVE_SR", "C_STORE_RQ"), 0x00081199, "REF_COMPOSITE_OBJECT"),
            (("STANDARD_CURVE", "C_STORE_RQ"), 0x00081145, "REF_CURVE"),
            (("STANDARD_CURVE", "C_STORE_RQ"), 0x50002600, "REF_OVERLAY_IN_CURVE"),
            (("STANDARD_XRAY_ANGIO_BIPLANE", "C_STORE_RQ"), 0x00285000, "BIPLANE_ACQUISITION"),
            ("BEAM_ITEM", 0x300A0107, "ELECTRON_APPLICATOR"),
            ("TREATMENT_SESSION_BEAM", 0x300A0107, "ELECTRON_APPLICATOR"),
            ("EXPOSURE_SEQUENCE", 0x300A0107, "APPLICATOR"),
            ("REF_FRAME_OF_REFERENCE", 0x30060012, "REF_RT_STUDY"),
            ("REF_RT_STUDY", 0x30060014, "REF_RT_SERIES"),
            ("MR_DIFFUSION", 0x00189076, "DIFFUSION_GRADIENT"),
            ("DEFORMABLE_REGISTRATION", 0x00640005, "DEFORMABLE_REG_GRID"),
            ("PERFORMED_SERIES", 0x00400220, "REF_STANDALONE_SOP_INSTANCE"),
            ("CONTRIBUTING_SOURCES_ANGIO", 0x00209529, "CONTRIBUTING_SOP_INSTANCE_REF"),
            ("REF_COMPOSITE_OBJECT", 0x0008114B, "REF_REAL_WORLD_VALUE_MAPPING"),
            ("ORIGINAL_ATTRIBUTES", 0x04000550, "MODIFIED_ATTRIBUTES"),
        ]
        for where, tag, item in cases:
            with self.subTest(where=where, tag="%08X" % tag):
                d = self.defn(*where) if isinstance(where, tuple) else self.item_defn(where)
                self.assertEqual(self.attr(d, tag).items[:1], [item])

    def test_item_contents(self):
        # (item, tag, type)
        cases = [
            ("CT_PIXEL_VALUE_TRANSFORMATION", 0x00281054, "1"),
            ("CARDIAC_TRIGGER", 0x00209153, "1"),
            ("IRRADIATION_EVENT_ID", 0x00083010, "1"),
            ("XRAY_3D_ACQUISITION_ANGIO", 0x00189508, "1C"),
            ("REF_PLAN", 0x300A0055, "1"),
            ("ELECTRON_APPLICATOR", 0x300A0108, "1C"),
            ("ENHANCED_CONTRAST_BOLUS_AGENT", 0x00189337, "1"),
            ("REF_OVERLAY_IN_CURVE", 0x50002610, "1"),
            ("OVERLAY_PIXEL_DATA", 0x60003000, "1"),
            ("REF_DIGITAL_SIGNATURE", 0x04000100, "1"),
            ("ALTERNATE_REPRESENTATION", 0x0040A170, "1"),
        ]
        for item, tag, typ in cases:
            with self.subTest(item=item, tag="%08X" % tag):
                self.assertEqual(self.attr(self.item_defn(item), tag).type, typ)
        # the cranio acquisition has no positioner scan: that is angio only
        self.assertNotIn(0x00189508, self.item_defn("XRAY_3D_ACQUISITION_CRANIO"))

    def test_every_record_type_has_its_directory_record_item(self):
        # the names the directory reader gives a record: DIR_REC_ and the
        # record type with blanks as underscores
        keys = {
            "HANGING PROTOCOL": 0x00720002, "OVERLAY": 0x00200022, "MODALITY LUT": 0x00200026,
            "VOI LUT": 0x00200026, "CURVE": 0x00200024, "TOPIC": 0x00880904,
            "VISIT": 0x00380020, "RESULTS": 0x40080040, "INTERPRETATION": 0x40080108,
            "STUDY COMPONENT": 0x00080060, "PRINT QUEUE": 0x21100099,
            "FILM SESSION": 0x20000010, "FILM BOX": 0x20100010, "IMAGE BOX": 0x20200010,
            "STORED PRINT": 0x00880200, "MRDR": 0x00041600,
            "PATIENT": 0x00100020, "STUDY": 0x0020000D, "SERIES": 0x0020000E, "IMAGE": 0x00200013,
        }
        for record, key in keys.items():
            with self.subTest(record=record):
                d = self.item_defn("DIR_REC_" + record.replace(" ", "_"))
                self.assertEqual(self.attr(d, 0x00041430).type, "1")
                self.assertIn(key, d)
        # what one record type requires of the common record attributes does
        # not leak into the others
        for name in (n for n in self.items if n.startswith("DIR_REC_")):
            with self.subTest(record=name):
                d = self.item_defn(name)
                private = self.attr(d, 0x00041432)
                file_id = self.attr(d, 0x00041500)
                if name == "DIR_REC_PRIVATE":
                    self.assertEqual(private.type, "1")
                else:
                    self.assertEqual((private.type, private.cond), ("1C", "PRIVATE_DIRECTORY_RECORD"))
                self.assertEqual(file_id.type, "1" if name == "DIR_REC_MRDR" else "1C")
        film_session = self.item_defn("DIR_REC_FILM_SESSION")
        self.assertEqual(self.attr(film_session, 0x21000020).cond,
                         "FILM_SESSION_DIRECTORY_RECORD_ASSOCIATED_WITH_PRINT_QUEUE")
        self.assertEqual(self.attr(self.item_defn("DIR_REC_MRDR"), 0x00041500).type, "1")

    def test_conditions_of_the_source_are_known(self):
        known = condition_names()
        with open(SOURCE) as f:
            names = set(re.findall(r"cond=(\w+)", f.read()))
        self.assertTrue(names)
        self.assertLessEqual(names, known)

    def test_no_item_of_the_source_is_left_empty(self):
        names = source_item_names()
        self.assertGreater(len(names), 60)
        empty = {n for n in names if not self.item_defn(n)}
        self.assertEqual(empty, {"MODIFIED_ATTRIBUTES"})
        for n in EMPTY_BY_DESIGN - {"MODIFIED_ATTRIBUTES"}:
            self.assertNotIn(n, names)
            self.assertEqual(self.item_defn(n), {}, n)


if __name__ == "__main__":
    unittest.main()
