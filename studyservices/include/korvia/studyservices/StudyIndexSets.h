// One recordset per table of the study index, and the three query sets. Columns are public
// members named m_<column> (blanks dropped), bound in the order below.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "korvia/studyservices/BasicRecordset.h"

namespace korvia::studyservices {

// Holds one row of the Patient table in its members and sets the pattern the other table sets
// follow. GetDefaultSQL names the table, GetKeyColumn names the column that identifies a row, and
// DoFieldExchange ties the members to the columns. The three must agree with the table, so a
// renamed column has to be changed in its member's binding and, if it is the key, in GetKeyColumn
// too.
class CPatientSet : public CBasicRecordset {
public:
    explicit CPatientSet(sitebase::CDatabase* database = nullptr) : CBasicRecordset(database) {}
    std::string m_EthnicGroup;
    std::string m_OtherPatientID;
    std::string m_OtherPatientNames;
    std::string m_PatientBirthTime;
    std::string m_PatientComments;
    std::string m_PatientID;
    std::string m_PatientsBirthDate;
    std::string m_PatientsName;
    std::string m_PatientsSex;
    // The integer that identifies the patient within the index, as opposed to m_PatientID, the
    // textual ID. CStudySet has a column of the same name, which is how a study row refers to its
    // patient. The 0 is only the value before a row is read.
    std::int32_t m_PatientUID = 0;
    std::string GetDefaultSQL() override { return "[Patient]"; }
    std::string GetKeyColumn() const override { return "PatientUID"; }
    const char* GetRuntimeClassName() const override { return "CPatientSet"; }
    // A member added to the class keeps its initial value until this method binds it. The binding
    // follows the order of the members, so keep the two lists in step.
    void DoFieldExchange(CFieldExchange* fx) override;
};

// A second set over Patient, for callers' own statements.
class CPatientQuerySet : public CPatientSet {
public:
    using CPatientSet::CPatientSet;
    // The class name is all that differs from CPatientSet. Table, key and column binding are
    // inherited, so a change to CPatientSet's columns reaches this set as well.
    const char* GetRuntimeClassName() const override { return "CPatientQuerySet"; }
};

// One row of the Study table, identified by its Study Instance UID. It keeps both the patient's
// textual ID and the integer UID of the patient row, so moving a study to another patient concerns
// two columns here, not one.
class CStudySet : public CBasicRecordset {
public:
    explicit CStudySet(sitebase::CDatabase* database = nullptr) : CBasicRecordset(database) {}
    std::string m_AccessDate;
    std::string m_AccessionNumber;
    std::string m_AccessTime;
    std::string m_AdditionalPatientsHistory;
    std::string m_AdmittingDiagnosesDescription;
    std::string m_Modality;
    std::string m_NameOfPhysiciansReadingStudy;
    std::string m_Occupation;
    std::string m_OperatorsName;
    std::string m_PatientID;
    std::string m_PatientsAge;
    std::string m_PatientsSize;
    std::string m_PatientsWeight;
    // Matches CPatientSet::m_PatientUID of the patient the study belongs to. It is the only
    // integer among the study's columns.
    std::int32_t m_PatientUID = 0;
    std::string m_ReferencedStudySequence;
    std::string m_ReferringPhysiciansName;
    std::string m_Status;
    std::string m_StudyDate;
    std::string m_StudyDescription;
    std::string m_StudyID;
    std::string m_StudyInstanceUID;
    std::string m_StudyTime;
    std::string m_InstitutionalDepartmentName;
    std::string m_InstitutionName;
    std::string m_ReadStatus;
    std::string GetDefaultSQL() override { return "[Study]"; }
    std::string GetKeyColumn() const override { return "StudyInstanceUID"; }
    const char* GetRuntimeClassName() const override { return "CStudySet"; }
    void DoFieldExchange(CFieldExchange* fx) override;
};

// One row of the Series table. It has no column for the study's UID: among these sets, CImageSet
// is the one that holds the series and study UIDs side by side, so the way from a study to its
// series leads through the image rows.
class CSeriesSet : public CBasicRecordset {
public:
    explicit CSeriesSet(sitebase::CDatabase* database = nullptr) : CBasicRecordset(database) {
        // Set in the body because m_strSort belongs to a base class and cannot stand in this
        // constructor's initializer list. Time decides only between equal dates, and number only
        // between equal dates and times: of two series of 20240105, number 7 at 093000 comes
        // before number 2 at 101500.
        m_strSort = "[SeriesDate] ASC, [SeriesTime] ASC, [SeriesNumber] ASC";
    }
    std::string m_BodyPartExamined;
    std::string m_LargestPixelValueInSeries;
    std::string m_Laterality;
    std::string m_Modality;
    std::string m_OperatorsName;
    std::string m_PatientPosition;
    std::string m_PerformingPhysiciansName;
    std::string m_ProtocolName;
    std::string m_ReferencedStudyComponent;
    std::string m_SeriesDate;
    std::string m_SeriesDescription;
    std::string m_SeriesInstanceUID;
    std::string m_SeriesNumber;
    std::string m_SeriesTime;
    std::string m_SmallestPixelValueInSeries;
    std::string m_FrameOfReferenceUID;
    std::string GetDefaultSQL() override { return "[Series]"; }
    std::string GetKeyColumn() const override { return "SeriesInstanceUID"; }
    const char* GetRuntimeClassName() const override { return "CSeriesSet"; }
    void DoFieldExchange(CFieldExchange* fx) override;
};

// One row of the Image table, identified by its SOP Instance UID. Every column is text, including
// counts and measures such as Rows or SliceThickness, so a caller that calculates with them has to
// convert them first and allow for an empty string.
class CImageSet : public CBasicRecordset {
public:
    explicit CImageSet(sitebase::CDatabase* database = nullptr) : CBasicRecordset(database) {}
    std::string m_SOPInstanceUID;
    // With the study UID below, this places the image in the hierarchy without a look at another
    // table. Both have to be filled when a row is added, since the Series row does not name its
    // study.
    std::string m_SeriesInstanceUID;
    std::string m_StudyInstanceUID;
    std::string m_Modality;
    std::string m_SliceThickness;
    std::string m_SpacingBetweenSlices;
    std::string m_InstanceNumber;
    std::string m_ImagePositionPatient;
    std::string m_ImageOrientationPatient;
    std::string m_SliceLocation;
    std::string m_AcquisitionTime;
    std::string m_ImageTime;
    std::string m_SamplesPerPixel;
    std::string m_PhotometricInterpretation;
    std::string m_PlanarConfiguration;
    std::string m_NumberOfFrames;
    std::string m_Rows;
    std::string m_Columns;
    std::string m_PixelSpacing;
    std::string m_ImagerPixelSpacing;
    std::string m_PixelAspectRatio;
    std::string m_BitsAllocated;
    std::string m_BitsStored;
    std::string m_HighBit;
    std::string m_PixelRepresentation;
    std::string m_LossyImageCompression;
    std::string m_EchoNumbers;
    std::string m_TransferSyntax;
    std::string m_SOPClassUID;
    std::string m_Manufacturer;
    std::string m_ViewPosition;
    std::string m_Laterality;
    std::string m_PresentationIntentType;
    // This and several other columns, among them Modality, Laterality and ProtocolName, also exist
    // in CSeriesSet. They are separate columns of a separate table, so a correction made through
    // one set does not show in the other.
    std::string m_SeriesNumber;
    std::string m_SeriesDescription;
    std::string m_BodyPartExamined;
    std::string m_ProtocolName;
    std::string m_ManufacturersModelName;
    std::string m_ImageType;
    std::string m_ViewCodeSequenceMeaning;
    // Distinct from m_Laterality above: DICOM defines Laterality for the series and Image
    // Laterality for the single image, and the row has room for both.
    std::string m_ImageLaterality;
    std::string m_ConvolutionKernel;
    std::string m_FrameOfReferenceUID;
    std::string GetDefaultSQL() override { return "[Image]"; }
    std::string GetKeyColumn() const override { return "SOPInstanceUID"; }
    const char* GetRuntimeClassName() const override { return "CImageSet"; }
    void DoFieldExchange(CFieldExchange* fx) override;
};

class CLoginSet : public CBasicRecordset {
public:
    explicit CLoginSet(sitebase::CDatabase* database = nullptr) : CBasicRecordset(database) {}
    std::int32_t m_Index = 0;
    std::string m_Description;
    std::string m_DomainNameOrWebService;
    std::string m_Type;
    std::string GetDefaultSQL() override { return "[Login]"; }
    // INDEX is a reserved word in SQL, and the name is returned here without brackets, unlike the
    // table name above. A statement that uses it needs [Index].
    std::string GetKeyColumn() const override { return "Index"; }
    const char* GetRuntimeClassName() const override { return "CLoginSet"; }
    void DoFieldExchange(CFieldExchange* fx) override;
};

// One row of the Presets table. PresetID identifies it, not the function key or the modality, so
// code that looks for the preset of a key has to search by those columns.
class CPresetsSet : public CBasicRecordset {
public:
    explicit CPresetsSet(sitebase::CDatabase* database = nullptr) : CBasicRecordset(database) {}
    std::int32_t m_FnKey = 0;
    std::int32_t m_Level = 0;
    std::string m_Modality;
    std::string m_Preset;
    std::int32_t m_PresetID = 0;
    std::int32_t m_Window = 0;
    std::string GetDefaultSQL() override { return "[Presets]"; }
    std::string GetKeyColumn() const override { return "PresetID"; }
    const char* GetRuntimeClassName() const override { return "CPresetsSet"; }
    void DoFieldExchange(CFieldExchange* fx) override;
};

// Derives from CRecordset directly, not from CBasicRecordset as the other table sets do. Whatever
// CBasicRecordset adds or overrides therefore does not apply here, and this set supplies its own
// connection string at the end of the class.
class CPrintersSet : public CRecordset {
public:
    explicit CPrintersSet(sitebase::CDatabase* database = nullptr) : CRecordset(database) {}
    std::int32_t m_ServerID = 0;
    std::string m_AETitle;
    std::string m_Hostname;
    // Text, like the number of copies below. Only the row's ID is an integer.
    std::string m_Port;
    std::string m_Description;
    std::string m_Type;
    std::string m_Format;
    std::string m_Priority;
    std::string m_Medium;
    std::string m_Copies;
    std::string m_FilmOrientation;
    std::string m_FilmSize;
    std::string m_Destination;
    std::string m_Resolution;
    std::string m_Magnification;
    std::string m_Smoothing;
    std::string m_Trim;
    std::string m_MinDensity;
    std::string m_MaxDensity;
    std::string m_Border;
    std::string m_Empty;
    std::string m_Polarity;
    std::string m_ConfigurationInformation;
    std::string GetDefaultSQL() override { return "[Printers]"; }
    // The column's real name, with its blank, while the member drops it: m_ServerID. In a
    // statement it must be written [Server ID].
    std::string GetKeyColumn() const override { return "Server ID"; }
    const char* GetRuntimeClassName() const override { return "CPrintersSet"; }
    void DoFieldExchange(CFieldExchange* fx) override;
    // The printer set is a plain recordset: the site's text always.
    std::string GetDefaultConnect() override { return sitebase::GetConnectionString(false, false); }
};

// One row of the Server table, the remote entities known to the site. The storage provider
// consults this table when it accepts images from known AEs only, so a change to a title or host
// here can decide whether a peer may store.
class CServersSet : public CBasicRecordset {
public:
    explicit CServersSet(sitebase::CDatabase* database = nullptr) : CBasicRecordset(database) {}
    std::string m_AETitle;
    // May be empty: the known-AE check compares the host only where the row names one.
    std::string m_Hostname;
    std::string m_Port;
    std::int32_t m_ServerID = 0;
    std::string m_Description;
    std::string m_Type;
    std::string m_DeviceID;
    std::string m_Source;
    int m_Default = 0;
    std::string GetDefaultSQL() override { return "[Server]"; }
    std::string GetKeyColumn() const override { return "Server ID"; }
    const char* GetRuntimeClassName() const override { return "CServersSet"; }
    void DoFieldExchange(CFieldExchange* fx) override;
};

// One row of the Template table. The three UIDs tie it to an image, but the key is the integer
// Index, so the image's UID alone does not identify a row.
class CTemplateSet : public CBasicRecordset {
public:
    explicit CTemplateSet(sitebase::CDatabase* database = nullptr) : CBasicRecordset(database) {}
    std::int32_t m_Index = 0;
    std::string m_SOPInstanceUID;
    std::string m_SeriesInstanceUID;
    std::string m_StudyInstanceUID;
    std::string m_Filename;
    double m_OffsetX = 0;
    double m_OffsetY = 0;
    double m_Angle = 0;
    double m_RotateAxisX = 0;
    double m_RotateAxisY = 0;
    // This and the three members after it are 32-bit integers, not bool, so they hold whatever
    // number the column has. Test them against zero, not against 1.
    std::int32_t m_FlippedHorz = 0;
    std::int32_t m_FlippedVert = 0;
    std::int32_t m_Locked = 0;
    std::int32_t m_Labelled = 0;
    double m_LabelX = 0;
    double m_LabelY = 0;
    double m_PixelSpacingColumn = 0;
    double m_PixelSpacingRow = 0;
    std::int32_t m_CheckSum = 0;
    std::string GetDefaultSQL() override { return "[Template]"; }
    std::string GetKeyColumn() const override { return "Index"; }
    const char* GetRuntimeClassName() const override { return "CTemplateSet"; }
    void DoFieldExchange(CFieldExchange* fx) override;
};

class CTemplateAttachmentSet : public CBasicRecordset {
public:
    explicit CTemplateAttachmentSet(sitebase::CDatabase* database = nullptr) : CBasicRecordset(database) {}
    std::int32_t m_Index = 0;
    std::string m_SOPInstanceUID;
    std::string m_SeriesInstanceUID;
    std::string m_StudyInstanceUID;
    std::int32_t m_Index1 = 0;
    std::int32_t m_Index2 = 0;
    std::string m_PointName1;
    std::string m_PointName2;
    std::string GetDefaultSQL() override { return "[TemplateAttachment]"; }
    // The row's own number. Index1 and Index2 are ordinary columns despite the similar names.
    std::string GetKeyColumn() const override { return "Index"; }
    const char* GetRuntimeClassName() const override { return "CTemplateAttachmentSet"; }
    void DoFieldExchange(CFieldExchange* fx) override;
};

// Series with the number of their images; bound by position: all Series columns in table order, then NumImages.
class CSeriesQuerySet : public CBasicRecordset {
public:
    explicit CSeriesQuerySet(sitebase::CDatabase* database = nullptr);
    std::string m_Modality;
    std::string m_SeriesInstanceUID;
    std::string m_SeriesNumber;
    std::string m_Laterality;
    std::string m_SeriesDate;
    std::string m_SeriesTime;
    std::string m_PerformingPhysiciansName;
    std::string m_ProtocolName;
    std::string m_SeriesDescription;
    std::string m_OperatorsName;
    std::string m_ReferencedStudyComponent;
    std::string m_BodyPartExamined;
    std::string m_PatientPosition;
    std::string m_SmallestPixelValueInSeries;
    std::string m_LargestPixelValueInSeries;
    std::string m_FrameOfReferenceUID;
    // Starts at -1, a value no count can have, so it can be told from a count of 0. The default
    // statement delivers the constant 0; a real count comes only from a statement that computes
    // one in this place.
    int m_NumImages = -1;
    // A whole SELECT, not a bare table name, because NumImages is no column of Series. The star
    // makes the table's own column order part of the contract: with 16 Series columns, NumImages
    // is the 17th. A column added at the end of the table would take position 17 and land in
    // m_NumImages until the binding is extended.
    std::string GetDefaultSQL() override { return "SELECT [Series].*, 0 as NumImages from [Series]"; }
    const char* GetRuntimeClassName() const override { return "CSeriesQuerySet"; }
    // Binds by position, so its order is that of the table, not that of CSeriesSet, whose members
    // are arranged differently. Exchanging two lines here would swap two text values without any
    // error.
    void DoFieldExchange(CFieldExchange* fx) override;
};

// One row per study with its patient's columns; callers add conditions after " AND ".
class CStudyQuerySet : public CBasicRecordset {
public:
    explicit CStudyQuerySet(sitebase::CDatabase* database = nullptr);
    std::string m_AccessDate;
    std::string m_AccessionNumber;
    std::string m_AccessTime;
    std::string m_AdditionalPatientsHistory;
    std::string m_AdmittingDiagnosesDescription;
    std::string m_EthnicGroup;
    std::string m_Modality;
    std::string m_NameOfPhysiciansReadingStudy;
    std::string m_Occupation;
    std::string m_OperatorsName;
    std::string m_OtherPatientID;
    std::string m_OtherPatientNames;
    // PatientID and PatientUID are the only columns that both tables have, hence the table's name
    // in these members and in the Study_ pair below. A caller's condition on either column must
    // name its table too, or it is ambiguous.
    std::string m_Patient_PatientID;
    std::int32_t m_Patient_PatientUID = 0;
    std::string m_PatientBirthTime;
    std::string m_PatientComments;
    std::string m_PatientsAge;
    std::string m_PatientsBirthDate;
    std::string m_PatientsName;
    std::string m_PatientsSex;
    std::string m_PatientsSize;
    std::string m_PatientsWeight;
    std::string m_ReferencedStudySequence;
    std::string m_ReferringPhysiciansName;
    std::string m_Status;
    std::string m_Study_PatientID;
    std::int32_t m_Study_PatientUID = 0;
    std::string m_ReadStatus;
    std::string m_StudyDate;
    std::string m_StudyDescription;
    std::string m_StudyID;
    std::string m_StudyInstanceUID;
    std::string m_StudyTime;
    std::string m_InstitutionName;
    std::string m_InstitutionalDepartmentName;
    // Column name to the DICOM tag of its value.
    std::map<std::string, std::uint32_t> m_tagMap;
    // Two tables with no condition between them yield every pairing: 10 studies and 4 patients
    // would give 40 rows. One row per study needs the condition that the two PatientUIDs are
    // equal, so callers extend the existing condition and must not replace it.
    std::string GetDefaultSQL() override { return "[Study], [Patient]"; }
    const char* GetRuntimeClassName() const override { return "CStudyQuerySet"; }
    // Covers the 25 columns of Study and the 10 of Patient. A column added to CStudySet or
    // CPatientSet does not appear here by itself; it needs its own member and binding.
    void DoFieldExchange(CFieldExchange* fx) override;
};

}  // namespace korvia::studyservices
