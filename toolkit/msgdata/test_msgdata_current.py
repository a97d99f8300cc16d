#!/usr/bin/env python3
"""Checks of what the current edition's tables (input/standard) put in the files."""

import os
import sys
import tempfile
import types
import unittest

import test_msgdata as base

sys.path.insert(0, base.HERE)
import gen_msg  # noqa: E402
from std_tables import StdTables  # noqa: E402

STD = os.path.join(base.INPUT, "standard")


class CurrentEditionTest(base.MsgDataFixture):

    def test_every_storage_class_of_the_tables_has_a_service(self):
        std = StdTables(STD)
        uids = {s[2] for s in self.services}
        storage = gen_msg.storage_classes(std)
        self.assertGreater(len(storage), 180)
        self.assertEqual([c for c in storage if c[2] not in uids], [])
        names = {s[2]: s[1] for s in self.services}
        for uid, name in (("1.2.840.10008.5.1.4.1.1.130", "ENHANCED_PET_IMAGE"),
                          ("1.2.840.10008.5.1.4.1.1.13.1.3", "BREAST_TOMOSYNTHESIS_IMAGE"),
                          ("1.2.840.10008.5.1.4.1.1.2.2", "LEGACY_CONVERTED_ENHANCED_CT_IMAGE"),
                          ("1.2.840.10008.5.1.4.1.1.77.1.6", "VL_WHOLE_SLIDE_MICROSCOPY_IMAGE"),
                          ("1.2.840.10008.5.1.4.1.1.30", "PARAMETRIC_MAP"),
                          ("1.2.840.10008.5.1.4.1.1.88.34", "COMPREHENSIVE_3D_SR"),
                          ("1.2.840.10008.5.1.4.1.1.2", "STANDARD_CT")):
            self.assertEqual(names[uid], name)

    def test_rows_the_standard_changed_since_2008(self):
        # (service, tag, type, condition name)
        cases = [
            ("STANDARD_SEC_CAPTURE", 0x00080060, "3", None),          # Modality
            ("SC_MULTIFRAME_GRAYSCALE_BYTE", 0x00280009, "1C", None),  # Frame Increment Pointer
            ("STANDARD_RT_PLAN", 0x00081070, "2", None),              # Operators' Name
            ("STANDARD_CT", 0x00185100, "2", None),                   # Patient Position: CT ...
            ("STANDARD_MR", 0x00185100, "2", None),                   # ... and MR
            ("STANDARD_NM", 0x00185100, "3", None),                   # only
            ("STANDARD_CT", 0x00120063, "1C",                         # de-identification method
             "PATIENT_IDENTITY_REMOVED_AND_NO_DEIDENTIFICATION_METHOD_CODE_SEQUENCE"),
            ("STANDARD_CT", 0x00120064, "1C", "PATIENT_IDENTITY_REMOVED_AND_NO_DEIDENTIFICATION_METHOD"),
            ("STANDARD_PET", 0x00540071, "1C", "SERIES_TYPE_VAL1_IS_GATED"),
            ("STANDARD_US", 0x00281101, "1C", "PHOTOMETRIC_INTERPRETATION_HAS_VALUE_PALETTE_COLOR_OR_ARGB"),
            ("ENHANCED_PET_IMAGE", 0x00080070, "1", None),            # enhanced equipment
            ("ENHANCED_PET_IMAGE", 0x52009229, "1", None),
            ("BREAST_TOMOSYNTHESIS_IMAGE", 0x00080016, "1", None),
            ("STANDARD_CT", 0x00280034, "1C",                         # no expression: kept name
             "ASPECT_RATIO_NOT_1_TO_1_AND_IMAGE_PLANE_MODULE_NOT_APPLICABLE_TO_IMAGE"),
        ]
        for service, tag, typ, cond in cases:
            with self.subTest(service=service, tag="%08X" % tag):
                a = self.defn(service, "C_STORE_RQ")[tag]
                self.assertEqual((a.type, a.cond), (typ, cond))

    def test_a_class_without_an_iod_in_the_tables_gets_the_common_modules(self):
        d = self.defn("RT_RADIATION_SET", "C_STORE_RQ")
        for tag in (0x00100010, 0x0020000D, 0x00080070, 0x00080016, 0x00080018):
            self.assertIn(tag, d)
        self.assertEqual(d[0x00080018].type, "1")

    def test_a_condition_map_line_must_name_a_condition_of_the_tables(self):
        std = StdTables(STD)
        stub = types.SimpleNamespace(dic={})
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "map.txt")
            for text, says in (("NoSuchCondition PIXEL_DATA_IS_PRESENT\n", "no condition NoSuchCondition"),
                               ("PixelDataPresent\n", "bad or repeated"),
                               ("PixelDataPresent A\nPixelDataPresent B\n", "bad or repeated")):
                with open(path, "w") as f:
                    f.write(text)
                with self.assertRaises(gen_msg.SourceError) as ex:
                    gen_msg.CurrentTables(std, stub, path)
                self.assertIn(says, str(ex.exception))

    def test_the_sop_class_answers_its_own_conditions(self):
        std = StdTables(STD)
        cur = gen_msg.CurrentTables(std, types.SimpleNamespace(dic={}))
        self.assertIs(cur.static("SOPClassIsCTOrMR", "CTImage"), True)
        self.assertIs(cur.static("SOPClassIsCTOrMR", "NMImage"), False)
        self.assertIs(cur.static("NotSecondaryCaptureSOPClass", "SCImage"), False)
        self.assertIsNone(cur.static("PixelDataPresent", "CTImage"))     # tests more than the class
        self.assertIsNone(cur.static("SOPClassIsCTOrMR", None))

    def test_service_names_of_the_added_classes(self):
        for desc, name in (("Enhanced PET Image Storage", "ENHANCED_PET_IMAGE"),
                           ("Breast Projection X-Ray Image Storage - For Processing",
                            "BREAST_PROJECTION_XRAY_IMAGE_PROCESS"),
                           ("Advanced Blending Softcopy Presentation State Storage",
                            "ADVANCED_BLENDING_SOFTCOPY_PS")):
            self.assertEqual(gen_msg.storage_service_name(desc), name)


if __name__ == "__main__":
    unittest.main()
