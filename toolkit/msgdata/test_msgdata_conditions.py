#!/usr/bin/env python3
"""Checks of the condition names and the value lists read from the tables."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_msgdata as base  # noqa: E402


class ConditionsTest(base.MsgDataFixture):
    def all_definitions(self):
        pos = set()
        for number, _, _, _ in self.services:
            pos.update(self.msg.commands(number).values())
        for n in range(1, self.msg.item_count + 1):
            pos.add(self.msg.item(n))
        return [self.msg.definition(p) for p in sorted(pos)]

    def test_conditions_bound(self):
        cases = [
            ("STANDARD_NM", 0x00181242, "1C", "IMAGE_TYPE_VALUE_3_IS_WHOLE_BODY_STATIC"),
            ("STANDARD_NM", 0x00181300, "2C", "IMAGE_TYPE_VALUE_3_CONTAINS_WHOLEBODY"),
            ("STANDARD_RT_DOSE", 0x00280002, "1C", "PIXEL_DATA_IS_PRESENT"),
            ("STANDARD_RT_IMAGE", 0x3002000A, "2C", "IMAGE_TYPE_IS_SIMULATOR_OR_PORTAL"),
            ("STANDARD_PET", 0x00540061, "1C", "SERIES_TYPE_VAL1_IS_GATED"),
            ("STANDARD_PET", 0x00181081, "1C",
             "SERIES_TYPE_VAL1_IS_GATED_AND_BEAT_REJECTION_FLAG_IS_Y"),
            # "may be present otherwise": a name would forbid the value when it answers no
            ("STANDARD_XRAY_ANGIO", 0x00081140, "1C", None),
        ]
        for service, tag, typ, cond in cases:
            a = self.defn(service, "C_STORE_RQ")[tag]
            self.assertEqual((a.type, a.cond), (typ, cond), "%s %08X" % (service, tag))

    def test_sr_value_macros_follow_value_type(self):
        item = self.item_defn("SR_CONTENT")
        for tag, typ, cond in [
                (0x00081199, "1C", "VALUE_TYPE_IS_COMPOSITE_OR_IMAGE_OR_WAVEFORM"),
                (0x0040A168, "1C", "VALUE_TYPE_IS_CODE"),
                (0x0040A300, "2C", "VALUE_TYPE_IS_NUM"),
                (0x00700023, "1C", "VALUE_TYPE_IS_SCOORD"),
                (0x0040A130, "1C", "VALUE_TYPE_IS_TCOORD"),
                (0x0040A13A, "1C", "REF_DATETIME_NEEDED_AND_VALUE_TYPE_TCOORD"),
                (0x0040A050, "1C", None),       # container only: no name states it
                (0x0040A138, "1C", None),
                (0x0040A040, "1", None)]:
            a = item[tag]
            self.assertEqual((a.type, a.cond), (typ, cond), "%08X" % tag)

    def test_every_condition_in_the_file_is_known_and_most_are_used(self):
        known = base.condition_names()
        used = set()
        for d in self.all_definitions():
            for a in d.values():
                if a.cond:
                    self.assertIn(a.cond, known)
                    self.assertIn(a.type, ("1C", "2C"))
                    used.add(a.cond)
        self.assertGreaterEqual(len(used), 140)

    def test_real_objects_do_not_trip_over_the_data(self):
        # wrapped term descriptions do not end a list
        mr = self.defn("STANDARD_MR", "C_STORE_RQ")
        self.assertEqual(mr[0x00180021].terms[1][-2:], ["OSP", "NONE"])
        # the RT positions are the general ones plus SITTING
        plan = self.defn("STANDARD_RT_PLAN", "C_STORE_RQ")
        setup = self.item_defn(plan[0x300A0180].items[0])
        self.assertIn("HFS", setup[0x00185100].terms[1])
        self.assertIn("SITTING", setup[0x00185100].terms[1])
        # a waveform annotation without a temporal range needs no time references
        ann = self.item_defn("WAVEFORM_ANNOTATION")
        self.assertEqual([ann[t].cond for t in (0x0040A138, 0x0040A13A)], [None, None])
        # an RT plan's devices have no jaw positions of their own
        beam = self.item_defn(plan[0x300A00B0].items[0])
        self.assertEqual(beam[0x300A00B6].items, ["BEAM_LIMITING_DEVICE_IN_BEAM"])
        self.assertNotIn(0x300A011C, self.item_defn("BEAM_LIMITING_DEVICE_IN_BEAM"))
        # the calibration macro's Pixel Spacing: required once calibrated, a
        # condition no name tests, so checked at the highest level only
        sc = self.defn("STANDARD_SEC_CAPTURE", "C_STORE_RQ")
        self.assertEqual((sc[0x00280030].type, sc[0x00280030].cond), ("1C", None))
        self.assertEqual(self.defn("STANDARD_RT_DOSE", "C_STORE_RQ")[0x00280030].type, "1C")
        # a directory's records may be of every type, and their types are enumerated whole
        dirdef = self.defn("DICOMDIR", "C_STORE_RQ")
        records = dirdef[0x00041220].items
        self.assertEqual(records[0], "DIR_REC_PATIENT")
        self.assertTrue({"DIR_REC_STUDY", "DIR_REC_SERIES", "DIR_REC_IMAGE", "DIR_REC_RT_DOSE"} <= set(records))
        kinds = self.item_defn("DIR_REC_IMAGE")[0x00041430].enum[1]
        self.assertTrue({"PATIENT", "IMAGE", "RT STRUCTURE SET", "HL7 STRUC DOC", "TOPIC"} <= set(kinds))
        # nor does a segmentation's Patient Orientation follow the top-level plane test
        seg = self.defn("SEGMENTATION", "C_STORE_RQ")
        self.assertEqual((seg[0x00200020].type, seg[0x00200020].cond), ("2C", None))
        # Patient Orientation of a source image item is not the general image module's
        ct = self.defn("STANDARD_CT", "C_STORE_RQ")
        self.assertIsNone(self.item_defn(ct[0x00082112].items[0])[0x00200020].cond)

    def test_value_lists_of_well_known_attributes(self):
        ct = self.defn("STANDARD_CT", "C_STORE_RQ")
        sc = self.defn("STANDARD_SEC_CAPTURE", "C_STORE_RQ")
        us = self.defn("STANDARD_US_MF", "C_STORE_RQ")
        self.assertEqual(ct[0x00100040].enum, {1: ["M", "F", "O"]})
        self.assertEqual(ct[0x00080008].enum, {1: ["ORIGINAL", "DERIVED"],
                                               2: ["PRIMARY", "SECONDARY"]})
        self.assertEqual(ct[0x00080008].terms[3], ["AXIAL", "LOCALIZER"])
        self.assertIn("VMI", ct[0x00080008].terms[4])     # spectral CT, newer than 2008
        # the CT specialization replaces the general defined terms
        self.assertEqual(ct[0x00280004].enum, {1: ["MONOCHROME1", "MONOCHROME2"]})
        self.assertEqual(ct[0x00280004].terms, {})
        self.assertEqual(ct[0x00280100].enum, {1: ["16"]})
        self.assertEqual(ct[0x00282110].enum, {1: ["00", "01"]})
        for tag in (0x00280103, 0x00280006):          # US VR, written in decimal
            self.assertEqual(sc[tag].enum, {1: ["0", "1"]}, "%08X" % tag)
        terms = sc[0x00280004].enum.get(1, []) + sc[0x00280004].terms.get(1, [])
        for code in ("MONOCHROME2", "PALETTE COLOR", "RGB", "YBR_FULL_422"):
            self.assertIn(code, terms)
        self.assertEqual(sc[0x00080064].terms,
                         {1: ["DV", "DI", "DF", "WSD", "SD", "SI", "DRW", "SYN"]})
        # value 3 of the US image type comes from the table's own term list
        self.assertIn("ABDOMINAL", us[0x00080008].terms[3])
        # the current tables keep the US bits-allocated list whole
        self.assertEqual(us[0x00280100].enum, {1: ["8", "16"]})
        sign = self.defn("STANDARD_RT_IMAGE", "C_STORE_RQ")[0x00281041]
        self.assertEqual(sorted(sign.enum[1]), ["-1", "1"])


if __name__ == "__main__":
    unittest.main()
